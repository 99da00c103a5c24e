// Desktop presence: the activity derived from the route, the open project and the settings,
// and the decision of when to send it.

export type PresenceMode = 'br' | 'dubbing' | 'mix';

export interface PresenceSettings {
	enabled: boolean;
	detailLevel: 'full' | 'minimal';
	showElapsed: boolean;
	hideProjectName: boolean;
	showIdle: boolean;
}

export interface Activity {
	details: string;
	state?: string;
	startTimestamp?: number;
}

const WORKSPACE_LABEL: Record<PresenceMode, string> = { br: 'Bande rythmo', dubbing: 'Doublage', mix: 'Mixage' };
const ACTION: Record<PresenceMode, [(name: string) => string, string]> = {
	br: [(n) => `Édite « ${n} »`, 'Édite un projet'],
	dubbing: [(n) => `Enregistre sur « ${n} »`, 'Enregistre sur un projet'],
	mix: [(n) => `Mixe « ${n} »`, 'Mixe un projet']
};

export function presenceMode(pathname: string): PresenceMode | null {
	const m = pathname.match(/^\/rezeru\/[^/]+\/(edit|dubbing|mix)(?:\/|$)/);
	if (!m) return null;
	return m[1] === 'edit' ? 'br' : (m[1] as PresenceMode);
}

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`;

export function buildActivity(
	mode: PresenceMode | null,
	settings: PresenceSettings,
	project: { name: string | null; lines: number; roles: number },
	modeStart: number | null
): Activity | null {
	if (!mode) return settings.showIdle ? { details: 'Dans les menus' } : null;
	const [withName, without] = ACTION[mode];
	const action = settings.hideProjectName || !project.name ? without : withName(project.name);
	const activity: Activity = { details: `${WORKSPACE_LABEL[mode]} · ${action}` };
	if (mode === 'br' && settings.detailLevel === 'full') {
		activity.state = `${plural(project.lines, 'réplique')} · ${plural(project.roles, 'rôle')}`;
	}
	if (settings.showElapsed && modeStart !== null) activity.startTimestamp = modeStart;
	return activity;
}

/** Whether a change must be sent at once rather than after the quiet period. */
function isStructuralChange(prev: Activity | null, next: Activity | null): boolean {
	if ((prev === null) !== (next === null)) return true;
	if (!prev || !next) return false;
	return (
		prev.details !== next.details ||
		(prev.state === undefined) !== (next.state === undefined) ||
		(prev.startTimestamp === undefined) !== (next.startTimestamp === undefined)
	);
}

export interface PresenceSink {
	apply(activity: Activity | null): void;
	shutdown(): void;
}

/** Sends activities only when they change; minor changes wait `quietMs` of quiet. */
export class PresenceSender {
	private last: string | null = null;
	private lastActivity: Activity | null = null;
	private off = true;
	private timer: ReturnType<typeof setTimeout> | null = null;

	constructor(
		private readonly sink: PresenceSink,
		private readonly quietMs = 5000
	) {}

	update(enabled: boolean, activity: Activity | null): void {
		if (!enabled) {
			this.cancel();
			if (!this.off || this.last !== null) {
				this.off = true;
				this.last = null;
				this.sink.shutdown();
			}
			return;
		}
		const text = JSON.stringify(activity);
		if (!this.off && text === this.last) {
			this.cancel();
			return;
		}
		if (this.off || this.last === null || isStructuralChange(this.lastActivity, activity)) {
			this.cancel();
			this.send(activity, text);
			return;
		}
		this.cancel();
		this.timer = setTimeout(() => {
			this.timer = null;
			this.send(activity, text);
		}, this.quietMs);
	}

	private send(activity: Activity | null, text: string): void {
		this.off = false;
		this.last = text;
		this.lastActivity = activity;
		this.sink.apply(activity);
	}

	cancel(): void {
		if (this.timer !== null) clearTimeout(this.timer);
		this.timer = null;
	}
}
