// The "Mise à jour" section's manual check and channel switch, for the channel of the
// running build.
import { writable, type Readable } from 'svelte/store';
import { invoke } from '../ipc';
import { showNotice } from '../shell/notices';
import { channelOfVersion } from '../shell/splashLogic';
import { switchChannel } from '../shell/updateStore';
import { preferencesPorts } from './ports';
import { errorText } from '../text';

export type CheckState = 'idle' | 'checking' | 'available' | 'none';
const CHECK_RESET_MS = 3000;
export const CHECK_FAILED = 'Échec de la vérification des mises à jour';

export const channelDisplayName = (channel: string) => (channel === 'beta' ? 'bêta' : 'stable');
export const runningChannel = (version: string | null | undefined) => channelOfVersion(version);
export const targetChannel = (version: string | null | undefined) => (runningChannel(version) === 'beta' ? 'stable' : 'beta');

export const CHANNEL_TEXT: Record<'beta' | 'stable', { title: string; description: string }> = {
	stable: { title: 'Stable', description: 'Version publique éprouvée, recommandée pour un usage quotidien.' },
	beta: { title: 'Bêta', description: 'Nouveautés en avant-première, avec un risque d’instabilité plus élevé.' }
};

export class UpdateCheck {
	private readonly s = writable<CheckState>('idle');
	readonly state: Readable<CheckState> = { subscribe: this.s.subscribe };
	private timer: ReturnType<typeof setTimeout> | null = null;
	private running = false;

	constructor(private readonly call: typeof invoke = invoke) {}

	/** One manual check for the running build's channel; a failure shows its notice and goes back to "Vérifier". */
	async run(version: string): Promise<void> {
		if (this.running) return;
		this.running = true;
		this.clearTimer();
		this.s.set('checking');
		try {
			await preferencesPorts.beforeUpdateInstall();
			const found = await this.call<unknown>('check_and_install_update', { channel: runningChannel(version) });
			this.s.set(found === true ? 'available' : 'none');
			this.timer = setTimeout(() => this.s.set('idle'), CHECK_RESET_MS);
		} catch (err) {
			console.error('[preferences] update check failed:', err);
			showNotice(CHECK_FAILED, 'error');
			this.s.set('idle');
		} finally {
			this.running = false;
		}
	}

	dispose(): void {
		this.clearTimer();
	}

	private clearTimer(): void {
		if (this.timer !== null) clearTimeout(this.timer);
		this.timer = null;
	}
}

/** Switches to the other channel once the working copy is safe. */
export async function switchToChannel(channel: string): Promise<void> {
	try {
		await preferencesPorts.beforeUpdateInstall();
	} catch (err) {
		console.error('[preferences] before-install hook failed:', err);
		showNotice(`Bascule impossible : ${errorText(err)}`, 'error');
		return;
	}
	await switchChannel(channel);
}

export const checkButtonLabel: Record<CheckState, string> = {
	idle: 'Vérifier',
	checking: 'Vérification…',
	available: 'Disponible',
	none: 'À jour'
};
