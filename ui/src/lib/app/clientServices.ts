// Plugs the client services into the shell's ports: the preferences file, the projects database
// and the project files, the token vault and the sign-in controller, the session lock and the
// analytics queue. The root layout calls `connectClientServices` once per window, before any
// component reads a port.
import { derived, get, type Writable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { desktopFs } from '../desktop/fs';
import { documentDir } from '../desktop/paths';
import { resolveAccountUrl, setHostCloudOrigin } from '../state/accountService';
import { invoke } from '../ipc';
import {
	drainAnalytics,
	drainPendingPanic,
	initAnalytics,
	recordClientError,
	recordUnhandledRejection,
	setAnalyticsConsent,
	setAnalyticsPaused,
	track
} from '../state/analytics';
import { setStorePorts } from '../state/ports';
import { fileService } from '../state/fileService';
import { appPreferences, loadPreferences, preferencesLoaded, snapUiScale, waitForPreferences } from '../state/preferences';
import { projectsDatabase, type NewProjectRecord } from '../state/projectsDatabase';
import {
	acknowledgeSignIn,
	beginSignIn,
	cancelSignIn,
	currentUser,
	endSession,
	fetchSessionUser,
	handleSignInReturn,
	handleSignInUrl,
	initSession,
	lastSessionCrashed,
	MESSAGES,
	reopenSignInBrowser,
	signInState,
	signOut,
	startSignIn,
	TokenNotStoredError
} from '../state/signIn';
import { deleteBearerToken, getBearerToken, getOrCreateDeviceId, getStoredUserName, initVaultOwner, storeUserName } from '../state/tokenVault';
import { showNotice } from '../shell/notices';
import {
	setShellPorts,
	shellPorts,
	type ProjectRecord,
	type ShellPreferences,
	type ShellUser,
	type SignInFlowState,
	type SignInOutcome
} from '../shell/ports';
import { errorText } from '../text';

// --- analytics start ---------------------------------------------------------------------------

let analyticsRun: Promise<void> | null = null;
let analyticsInitialised = false;

/**
 * Starts analytics once the preferences are loaded and only with the local consent given:
 * the first run initialises the queue, drains a pending panic report and records the session
 * start; later runs resume the queue and confirm the consent. Calls made while a run is in
 * progress share it.
 */
export function startAnalytics(): Promise<void> {
	analyticsRun ??= (async () => {
		await waitForPreferences();
		if (get(appPreferences).analyticsConsent.localGranted !== true) return;
		if (!analyticsInitialised) {
			await initAnalytics({ consentGranted: true, serverCguVersion: null });
			analyticsInitialised = true;
			await drainPendingPanic();
			track('session.started', { reason: 'cold_start' });
		} else {
			setAnalyticsPaused(false);
			setAnalyticsConsent({ granted: true });
		}
	})().finally(() => {
		analyticsRun = null;
	});
	return analyticsRun;
}

/** The onboarding's answer: acceptance starts analytics and records how the onboarding ran. */
export async function completeOnboarding(answer: 'granted' | 'denied', mode: 'full' | 'consent-only'): Promise<void> {
	if (answer !== 'granted') return;
	await startAnalytics();
	track('ui.onboarding_completed', { mode: mode === 'full' ? 'full' : 'consent_only' });
}

// --- sign-in on the splash -----------------------------------------------------------------------

/** The server answered (a refusal), as opposed to a request that never reached it. */
function refusedByServer(err: unknown): boolean {
	const text = errorText(err);
	return text.startsWith("Échec de l'échange du token OTT") || text.startsWith('Bearer token introuvable');
}

/** The splash's view of a sign-in return: its cards tell a refusal from an unreachable server. */
export async function splashSignInReturn(url: string, onExchange: () => void): Promise<SignInOutcome> {
	try {
		const result = await handleSignInReturn(url, { onExchangeStart: onExchange });
		if (result.kind === 'ignored') return result;
		if (!result.user) return { kind: 'refused', network: false, message: MESSAGES.noProfile };
		return { kind: 'authenticated', user: result.user };
	} catch (err) {
		if (err instanceof TokenNotStoredError) return { kind: 'refused', network: false, message: MESSAGES.tokenNotStored };
		if (refusedByServer(err)) return { kind: 'refused', network: false };
		return { kind: 'refused', network: true };
	}
}

// --- the ports -----------------------------------------------------------------------------------

const shellPreferences = derived(
	appPreferences,
	(p): ShellPreferences => ({
		theme: p.theme,
		uiScale: snapUiScale(p.uiScale),
		reducedMotionOverride: p.reducedMotionOverride,
		analyticsLocalGranted: p.analyticsConsent.localGranted,
		discordRichPresence: { ...p.discordRichPresence }
	})
);

const signInFlowState = derived(signInState, (s): SignInFlowState => s);
const asShellRecord = (row: unknown) => row as ProjectRecord;

let connected = false;

export function connectClientServices(): void {
	if (connected) return;
	connected = true;
	// The host's deployment names the cloud service; the page's clients follow it.
	void invoke<string>('plugin:app|cloud_origin')
		.then((origin) => setHostCloudOrigin(origin))
		.catch(() => {});
	setStorePorts({
		account: {
			showNotice: (message, kind) => void showNotice(message, kind),
			clearAccountState: () => shellPorts.cloud.clearAccountState()
		}
	});
	setShellPorts({
		preferences: { load: loadPreferences, loaded: preferencesLoaded, values: shellPreferences },
		sessionLock: { begin: initSession, end: endSession },
		account: { currentUser: currentUser as Writable<ShellUser | null> },
		vault: {
			initOwner: initVaultOwner,
			deviceId: getOrCreateDeviceId,
			storedUserName: getStoredUserName,
			storedToken: getBearerToken,
			fetchUser: fetchSessionUser,
			deleteToken: deleteBearerToken,
			storeUserName,
			startBrowserSignIn: startSignIn,
			handleSignInReturn: (url, _deviceId, onExchange) => splashSignInReturn(url, onExchange),
			avatarUrl: async (user) => resolveAccountUrl(user.image)
		},
		projects: { getAllProjects: async () => (await projectsDatabase.getAllProjects()).map(asShellRecord) },
		analytics: {
			start: startAnalytics,
			drain: drainAnalytics,
			track,
			recordError: (event) => recordClientError(event, location.href),
			recordRejection: (reason) => recordUnhandledRejection(reason, location.href)
		},
		signInFlow: {
			state: signInFlowState,
			reopen: () => void reopenSignInBrowser(),
			cancel: cancelSignIn,
			retry: () => void beginSignIn(),
			dismissSuccess: acknowledgeSignIn,
			signOut
		},
		deepLinks: { signInReturn: (url) => void handleSignInUrl(url) },
		// The recovery dialog mentions a session that did not end normally.
		projectLoading: { lastSessionCrashed },
		projectFiles: {
			projectByPath: async (path) => asShellRecord(await projectsDatabase.getProjectByPath(path)),
			projectById: async (id) => asShellRecord(await projectsDatabase.getProjectById(id)),
			createProject: async (row) => asShellRecord(await projectsDatabase.createProject(row as unknown as NewProjectRecord)),
			loadProjectFromFile: (path) => fileService.loadProjectFromFile(path),
			createProjectFileFromData: (name, id, doc: ProjectDocument) => fileService.createProjectFileFromData(name, id, doc),
			saveProjectToAbsolutePath: (path, doc) => fileService.saveProjectToAbsolutePath(path, doc),
			projectsRoot: async () => get(appPreferences).defaultProjectsDir ?? (await documentDir()),
			pathExists: (path) => desktopFs.exists(path),
			createDir: (path) => desktopFs.mkdir(path, { recursive: true })
		}
	});
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		connected = false;
		analyticsRun = null;
		analyticsInitialised = false;
	}
};
