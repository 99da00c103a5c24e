// The main window's part of the root layout: every module's wiring, the title and status bars, the
// global components mounted on demand and the main window's start. The root layout loads it only
// outside the splash window, so the splash page's first paint waits for none of the editor's code.
//
// The folder: `clientServices.ts` (every window, the splash included), this file and
// `connectModules.ts`, `mainWindow.ts` (once the main window starts), `homePage.ts` and
// `editorPage.ts` (imported by their routes), and one `…Wiring.ts` per subsystem filling the ports
// and places the lower folders declare; `components/` holds the few components only the wiring
// mounts.
import { get } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../ipc';
import { onAutomationWord, startOnAutomationWord } from '../automation';
import { getCurrentWindow } from '../desktop/appWindow';
import { handleMainCloseRequest } from '../shell/closeGuards';
import { checkStartupReport } from '../shell/startupReport';
import { shellPorts } from '../shell/ports';
import { applySplashPayload, currentUser, type SplashPayload } from '../shell/session';
import { disposeUpdateStore, initUpdateStore } from '../shell/updateStore';
import { startExternalOpen } from '../shell/externalOpen';
import type { ConsentAnswer, OnboardingMode } from '../shell/onboarding';
import { firstJoinLink, routeDeepLink } from '../shell/deepLinkRouting';
import { currentDeepLinks, subscribeDeepLinks } from '../state/signIn';
import { completeOnboarding } from './clientServices';
import { connectMainWindow } from './mainWindow';
import { connectExportSettings } from './exportSettingsWiring';
import { connectModules } from './connectModules';

export { default as LazyMount } from '../shell/components/LazyMount.svelte';
export { default as StatusBar } from '../shell/components/StatusBar.svelte';
export { default as TitleBar } from '../shell/components/TitleBar.svelte';
export { lazySlots } from '../shell/lazySlots';

/** Plugs the modules into each other's ports; the root layout calls it before any component reads a port. */
export function connectMainShell(): void {
	connectExportSettings();
	connectModules();
}

export const onOnboardingComplete = (answer: ConsentAnswer, mode: OnboardingMode) =>
	void completeOnboarding(answer, mode).catch((err) => console.error('[analytics] startup failed:', err));

const startAnalytics = () => void shellPorts.analytics.start().catch((err) => console.error('[analytics] startup failed:', err));

/**
 * The main window's start, once its layout has mounted; each undo goes into `cleanups`.
 * `preloadEditor` fetches the editor page's code ahead of the first opening.
 */
export function mainWindowStart(cleanups: (() => void)[], preloadEditor: () => Promise<unknown>): void {
	const win = getCurrentWindow();
	let alive = true;
	cleanups.push(() => (alive = false));
	const keep = (sub: Promise<UnlistenFn>) =>
		sub.then(
			(off) => (alive ? cleanups.push(off) : off()),
			() => {}
		);
	connectMainWindow();
	shellPorts.vault.initOwner().catch((err) => console.error('[vault] initVaultOwner failed:', err));
	shellPorts.startup.detectVideoEncoders();
	const preload = setTimeout(() => {
		preloadEditor().catch(() => {});
	}, 1500);
	cleanups.push(() => clearTimeout(preload));
	try {
		localStorage.removeItem('velmaris.localSepEta.v1');
		localStorage.removeItem('velmaris.localSepSpeed');
	} catch {
		// storage unavailable
	}
	// Each time a user becomes signed in: analytics, the cloud list and the user event stream.
	const offUser = currentUser.subscribe((user) => {
		if (!user) return;
		startAnalytics();
		shellPorts.cloud.userSignedIn(user);
	});
	cleanups.push(offUser);
	void initUpdateStore();
	cleanups.push(disposeUpdateStore);
	const onFocus = () => {
		if (get(currentUser)) shellPorts.cloud.windowFocused();
	};
	window.addEventListener('focus', onFocus);
	cleanups.push(() => window.removeEventListener('focus', onFocus));
	// Under automation the end-to-end tests drive the launch list and the close request
	// themselves; they start the page's own handling with their word.
	const startOwnHandling = () => {
		void startExternalOpen();
		win.onCloseRequested((event) => handleMainCloseRequest(event)).then(
			(off) => (alive ? cleanups.push(off) : off()),
			() => {}
		);
	};
	void startOnAutomationWord('velmaris-e2e-shell', startOwnHandling);

	// Deep links are routed once the splash has handed its payload over (once per window).
	let wired = false;
	const wireDeepLinks = () => {
		keep(subscribeDeepLinks((url) => routeDeepLink(url, shellPorts.deepLinks)));
		currentDeepLinks()
			.then((urls) => {
				const join = firstJoinLink(urls);
				if (join) shellPorts.deepLinks.join(join);
			})
			.catch((err) => console.error('[auth] initJoinColdStart failed:', err));
	};
	const onPayload = (payload: SplashPayload | null) => {
		if (!applySplashPayload(payload)) return;
		startAnalytics();
		if (wired) return;
		wired = true;
		wireDeepLinks();
	};
	keep(listen<SplashPayload>('splash-payload-ready', (e) => onPayload(e.payload)));
	invoke<SplashPayload | null>('consume_splash_payload').then(onPayload, (err) =>
		console.warn('[app-ready] consume_splash_payload failed:', err)
	);
	startAnalytics();
	// Under automation the sign-in tests start and end a session as the account menu would.
	cleanups.push(onAutomationWord('velmaris-e2e-sign-in', () => shellPorts.signInFlow.retry()));
	cleanups.push(onAutomationWord('velmaris-e2e-sign-out', () => void shellPorts.signInFlow.signOut()));
	cleanups.push(() => shellPorts.cloud.stop());

	void checkStartupReport();
}
