// Svelte transitions in happy-dom end at once: an element leaves the page as soon as it is hidden,
// and an unmount mid-transition cancels nothing that could reject.
export function makeTransitionsInstant(): void {
	Element.prototype.animate = function () {
		const a = {
			currentTime: 0,
			cancel() {},
			finish() {},
			set onfinish(fn: () => void) {
				queueMicrotask(fn);
			}
		};
		return a as unknown as Animation;
	};
}
