// Motion vocabulary shared by the interface's animations (seconds; gsap ease names).
export const motionTokens = {
	ease: { standard: 'power2.inOut', decelerate: 'power3.out', expressive: 'expo.out' },
	duration: { fast: 0.12, medium: 0.22, slow: 0.4 }
} as const;

/** A duration in seconds, or 0 under reduced motion. */
export const motionDuration = (seconds: number, reduced: boolean): number => (reduced ? 0 : seconds);
