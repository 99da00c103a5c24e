// Entrance animations of the dialog (tabs, groups, rows, cards), skipped under reduced motion.
import gsap from 'gsap';
import { get } from 'svelte/store';
import { appPreferences } from '../../state/preferences';
import { prefersReducedMotion } from '../../shell/theme';
import { motionTokens } from '../../shell/motion';

export const reducedMotion = (): boolean => prefersReducedMotion(get(appPreferences).reducedMotionOverride);

/** Slides elements in from an offset and from transparent, one after another. */
export function staggerIn(
	targets: Element[],
	options: { x?: number; y?: number; duration: number; delay: number; stagger: number }
): (() => void) | undefined {
	if (targets.length === 0 || reducedMotion()) return undefined;
	const tween = gsap.from(targets, {
		x: options.x ?? 0,
		y: options.y ?? 0,
		opacity: 0,
		duration: options.duration,
		delay: options.delay,
		stagger: options.stagger,
		ease: motionTokens.ease.decelerate,
		clearProps: 'transform,opacity'
	});
	return () => {
		tween.kill();
		gsap.set(targets, { clearProps: 'transform,opacity' });
	};
}
