// The opening view transition: the project card's thumbnail flies onto the editor's picture pane.
// Without view transitions, under reduced motion or with the card off screen the navigation
// simply runs.

interface ViewTransitionLike {
	updateCallbackDone: Promise<void>;
	finished: Promise<void>;
}

type TransitionDocument = Document & { startViewTransition?: (update: () => Promise<void>) => ViewTransitionLike };

const FLY_FROM = '--vm-vt-fly-from';
const OPENING_ATTR = 'data-vm-project-opening';

function onScreen(el: HTMLElement): boolean {
	const r = el.getBoundingClientRect();
	return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
}

function rootZoom(): number {
	const zoom = parseFloat(getComputedStyle(document.documentElement).zoom || '1');
	return Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
}

/** The CSS transform that carries the new element back onto the card. */
export function flyFromTransform(card: DOMRect, target: DOMRect, zoom: number): string {
	const dx = ((card.left - target.left) / zoom).toFixed(2);
	const dy = ((card.top - target.top) / zoom).toFixed(2);
	const scale = (target.width > 0 ? card.width / target.width : 1).toFixed(4);
	return `translate(${dx}px, ${dy}px) scale(${scale})`;
}

/** `reducedMotion`: the preference's answer ("on"/"off") or, on "auto", the system's. */
export function prefersReducedMotion(override: 'on' | 'off' | 'auto' | undefined): boolean {
	if (override === 'on') return true;
	if (override === 'off') return false;
	return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export async function runOpeningTransition(projectId: string, navigate: () => Promise<void>, reducedMotion: boolean): Promise<void> {
	const doc = document as TransitionDocument;
	const thumb = Array.from(document.querySelectorAll<HTMLElement>('[data-project-thumb]')).find((el) => el.getAttribute('data-project-thumb') === projectId);
	if (typeof doc.startViewTransition !== 'function' || reducedMotion || !thumb || !onScreen(thumb)) return navigate();

	const root = document.documentElement;
	const card = thumb.getBoundingClientRect();
	const opening = thumb.querySelector<HTMLElement>('[data-project-opening]');
	thumb.style.setProperty('view-transition-name', 'vm-project-media');
	opening?.style.setProperty('view-transition-name', 'vm-project-opening');
	root.setAttribute(OPENING_ATTR, '');
	let target: HTMLElement | null = null;
	const cleanUp = () => {
		thumb.style.removeProperty('view-transition-name');
		opening?.style.removeProperty('view-transition-name');
		target?.style.removeProperty('view-transition-name');
		root.style.removeProperty(FLY_FROM);
		root.removeAttribute(OPENING_ATTR);
	};

	let transition: ViewTransitionLike;
	try {
		transition = doc.startViewTransition.call(doc, async () => {
			thumb.style.removeProperty('view-transition-name');
			opening?.style.removeProperty('view-transition-name');
			await navigate();
			target = document.querySelector<HTMLElement>('[data-project-media]');
			if (!target) return;
			target.style.setProperty('view-transition-name', 'vm-project-media');
			root.style.setProperty(FLY_FROM, flyFromTransform(card, target.getBoundingClientRect(), rootZoom()));
		});
	} catch (err) {
		cleanUp();
		throw err;
	}
	transition.finished.then(cleanUp, cleanUp);
	await transition.updateCallbackDone;
}
