// The global components of the main window, in mounting order. Each is loaded on demand once
// the root layout has mounted; a slot without a loader renders nothing until its module lands.
// The shell fills its own; the others' are registered by the main window's wiring.
import type { Component } from 'svelte';

export type LazyLoader = () => Promise<{ default: Component<any> }>;

export interface LazySlot {
	name: string;
	load: LazyLoader | null;
}

const LAZY_SLOT_NAMES = [
	'shot-detection-toast',
	'notice-stack',
	'sign-in-overlay',
	'project-loading-overlay',
	'grammar-install-prompt',
	'project-file-watcher',
	'update-checker',
	'presence-driver',
	'audio-device-lost-dialog',
	'onboarding-dialog',
	'whats-new-dialog',
	'proxy-toast',
	'video-export-toast',
	'dub-export-toast',
	'export-toast',
	'presentation-link-toast',
	'export-media-source-chooser',
	'video-export-overlay',
	'dub-export-overlay',
	'project-archive-overlay',
	'open-conflict-dialog',
	'project-drop-overlay',
	'preferences-dialog',
	'about-dialog'
] as const;

export type LazySlotName = (typeof LAZY_SLOT_NAMES)[number];

const loaders: Partial<Record<LazySlotName, LazyLoader>> = {
	'notice-stack': () => import('./components/NoticeStack.svelte'),
	'update-checker': () => import('./components/UpdateChecker.svelte'),
	'sign-in-overlay': () => import('./components/SignInOverlay.svelte'),
	'project-loading-overlay': () => import('./components/ProjectLoadingOverlay.svelte'),
	'presence-driver': () => import('./components/PresenceDriver.svelte'),
	'onboarding-dialog': () => import('./components/OnboardingDialog.svelte'),
	'whats-new-dialog': () => import('./components/WhatsNewDialog.svelte'),
	'open-conflict-dialog': () => import('./components/OpenConflictDialog.svelte'),
	'project-drop-overlay': () => import('./components/ProjectDropOverlay.svelte')
};

/** Lets a later module fill its slot (before the main window's layout mounts). */
export function registerLazySlot(name: LazySlotName, load: LazyLoader): void {
	loaders[name] = load;
}

export function lazySlots(): LazySlot[] {
	return LAZY_SLOT_NAMES.map((name) => ({ name, load: loaders[name] ?? null }));
}
