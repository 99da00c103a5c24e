// The thin layer over the native player and project commands. Every open first waits for the
// page release, sent once per page load, so that a reloaded page closes what it left behind.
import { invoke } from '../ipc';
import { getBearerTokenStrict } from '../state/tokenVault';
import type { EnvelopeUpdate, Opened, OutputSelection, ProjectPlan, SessionCommand, SessionSnapshot } from './nativeTypes';

export interface NativeAudioService {
	open(path: string, selection: OutputSelection): Promise<Opened>;
	openProject(projectId: string, duration: number, fps: number, selection: OutputSelection): Promise<Opened>;
	command(id: string, command: SessionCommand): Promise<number>;
	snapshot(id: string): Promise<SessionSnapshot>;
	close(id: string): Promise<void>;
	register(id: string, paths: string[]): Promise<Record<string, string>>;
	registerCloud(id: string, bundle: string, files: string[]): Promise<Record<string, string>>;
	mix(id: string, plan: ProjectPlan): Promise<number>;
	envelope(id: string, update: EnvelopeUpdate): Promise<number>;
}

export const SESSION_EXPIRED = { code: 'mediaUnauthorized', message: 'Session expirée, reconnectez-vous puis réessayez.' };

let release: Promise<void> | null = null;

/** The page release: sent at most once per page load; its failure is ignored. */
export function pageRelease(): Promise<void> {
	if (!release) {
		release = invoke('audio_playback_release').then(
			() => undefined,
			() => undefined
		);
	}
	return release;
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Forgets the page release. */
	reset(): void {
		release = null;
	}
};

export interface ServiceDeps {
	bearerToken(): Promise<string | null>;
}

export function createNativeAudioService(deps: ServiceDeps = { bearerToken: getBearerTokenStrict }): NativeAudioService {
	return {
		async open(path, selection) {
			await pageRelease();
			return invoke<Opened>('audio_playback_open', { path, selection });
		},
		async openProject(projectId, duration, fps, selection) {
			await pageRelease();
			return invoke<Opened>('audio_project_open', { projectId, duration, fps, selection });
		},
		command: (id, command) => invoke<number>('audio_playback_command', { id, command }),
		snapshot: (id) => invoke<SessionSnapshot>('audio_playback_snapshot', { id }),
		close: async (id) => {
			await invoke('audio_playback_close', { id });
		},
		register: (id, paths) => invoke<Record<string, string>>('audio_project_register', { id, paths }),
		async registerCloud(id, bundle, files) {
			let token: string | null = null;
			try {
				token = await deps.bearerToken();
			} catch {
				token = null;
			}
			if (!token) throw { ...SESSION_EXPIRED };
			return invoke<Record<string, string>>('audio_project_register_cloud', { id, bundle, files });
		},
		mix: (id, plan) => invoke<number>('audio_project_mix', { id, plan }),
		envelope: (id, update) => invoke<number>('audio_project_envelope', { id, update })
	};
}

export const nativeAudioService: NativeAudioService = createNativeAudioService();
