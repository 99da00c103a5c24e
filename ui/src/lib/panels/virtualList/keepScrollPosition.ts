// A scrolling element that is hidden (display: none, a closed tab) loses its scroll position; this
// remembers it and puts it back when the element has a size again.
export function keepScrollPosition(el: HTMLElement): () => void {
	let top = el.scrollTop;
	let left = el.scrollLeft;
	let hidden = el.clientHeight === 0 && el.clientWidth === 0;
	const onScroll = () => {
		if (hidden) return;
		top = el.scrollTop;
		left = el.scrollLeft;
	};
	const check = () => {
		const nowHidden = el.clientHeight === 0 && el.clientWidth === 0;
		if (hidden && !nowHidden) {
			el.scrollTop = top;
			el.scrollLeft = left;
		}
		hidden = nowHidden;
	};
	el.addEventListener('scroll', onScroll, { passive: true });
	const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
	resize?.observe(el);
	const seen = typeof IntersectionObserver === 'undefined' ? null : new IntersectionObserver(check);
	seen?.observe(el);
	return () => {
		el.removeEventListener('scroll', onScroll);
		resize?.disconnect();
		seen?.disconnect();
	};
}
