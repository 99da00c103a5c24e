// How many cards the grid's first frame draws: the window's worth plus one row, so that the first
// paint is full without building cards nobody sees yet. The grid measured at a showing sizes the
// next showing in the same window; otherwise the window's size gives an estimate that leans to
// more cards (wider columns and taller headers only ever need fewer).

/** The window a showing happens in: its inner size in CSS pixels and the two zoom factors. */
export interface WindowView {
	width: number;
	height: number;
	/** The interface zoom set on the root. */
	uiScale: number;
	/** The home page's own scale of its lengths. */
	homeScale: number;
}

/** The grid as a showing laid it out: columns, and the rows the scroll area shows any part of. */
export interface GridFit {
	view: WindowView;
	columns: number;
	rows: number;
}

import { FIRST_CARDS } from './listing';

// Lengths of the page's layout, in rem times the home scale: the sidebar, the grid's side
// padding, its narrowest column and its gap, and the least height a card adds to its 16:9
// thumbnail (padding, border, name and date lines); the header is at least as tall as its
// title and search rows.
const SIDEBAR = 14;
const GRID_PADDING = 3;
const COLUMN_MIN = 14;
const GAP = 1;
const CARD_TEXT_MIN = 3.5;
const HEADER_MIN = 6;
const REM = 16;

const sameView = (a: WindowView, b: WindowView) =>
	a.width === b.width && a.height === b.height && a.uiScale === b.uiScale && a.homeScale === b.homeScale;

const usable = (v: WindowView) => [v.width, v.height, v.uiScale, v.homeScale].every((n) => Number.isFinite(n) && n > 0);

/** The window's worth of cards plus one row, from the window's size alone. */
export function estimateFirstBatch(view: WindowView): number {
	if (!usable(view)) return FIRST_CARDS;
	const unit = REM * view.homeScale;
	const width = view.width / view.uiScale - (SIDEBAR + GRID_PADDING) * unit;
	const height = view.height / view.uiScale - HEADER_MIN * unit;
	const gap = GAP * unit;
	const columns = Math.max(1, Math.floor((width + gap) / (COLUMN_MIN * unit + gap)));
	// The narrowest column makes the shortest card, hence the most rows.
	const pitch = (COLUMN_MIN * unit * 9) / 16 + CARD_TEXT_MIN * unit + gap;
	const rows = Math.max(1, Math.ceil(height / pitch));
	return columns * (rows + 1);
}

/** The first batch of a showing: the last fit measured in the same window, else the estimate. */
export function firstBatchSize(view: WindowView, last: GridFit | null): number {
	if (last && sameView(last.view, view)) return last.columns * (last.rows + 1);
	return estimateFirstBatch(view);
}

interface Box {
	top: number;
	bottom: number;
}

/**
 * The fit of a laid-out grid: its columns (the cards sharing the first card's row) and the rows
 * the whole scroll area would show any part of, at the smallest row pitch drawn (rows of shorter
 * cards fit more). Taken from the scroll area's height, not from where the grid starts, so that a
 * section above the grid (the cloud's) never makes the next showing's batch short. Null without a
 * second row to take a pitch from, or with an empty scroll area.
 */
export function measureGridFit(view: WindowView, scroll: Box, cards: Box[]): GridFit | null {
	if (cards.length === 0 || !(scroll.bottom > scroll.top)) return null;
	const first = cards[0];
	let columns = 0;
	while (columns < cards.length && Math.abs(cards[columns].top - first.top) < 1) columns++;
	let pitch = Infinity;
	for (let i = columns; i < cards.length; i += columns) pitch = Math.min(pitch, cards[i].top - cards[i - columns].top);
	if (!(pitch >= 1 && Number.isFinite(pitch))) return null;
	const rows = Math.max(1, Math.ceil((scroll.bottom - scroll.top) / pitch));
	return { view, columns, rows };
}
