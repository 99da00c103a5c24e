// Sizes of the edit layout's panes: the side panel's first width, the timeline pane's height for
// the band's content, and how that height follows a change of the number of lanes. Sizes are
// percentages of the pane group (the top row for the side panel, the vertical group for the
// timeline).
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The side panel opens at 320 px of the top row, between 12 % and 40 %; null while too narrow. */
export function sidePanelPercent(rowWidth: number): number | null {
	const rest = rowWidth - 320;
	if (!(rest > 0)) return null;
	return clamp((320 / rest) * 100, 12, 40);
}

/** How much of the lanes' extra height auto-fit keeps at a band resolution scale. */
function slackFactor(scale: number): number {
	if (!(scale > 0)) return 1.25;
	const c = Math.min(2.5, Math.max(1, scale));
	return 1.25 + ((c - 1) / 1.5) * (0.95 - 1.25);
}

export interface TimelineSizing {
	laneCount: number;
	chromeHeight: number;
	autoFit: boolean;
}

export interface PaneMeasures {
	toolbarHeight: number;
	groupHeight: number;
	contentHeight: number;
	uiScale: number;
	resolutionScale: number;
	sizing: TimelineSizing;
}

/** The timeline pane's desired height in pixels. */
function desiredTimelineHeight(m: PaneMeasures): number {
	const f = m.sizing.autoFit ? slackFactor(m.resolutionScale) : 1;
	const chrome = m.sizing.chromeHeight;
	return m.toolbarHeight + (chrome + Math.max(0, m.contentHeight - chrome) * f) / m.uiScale;
}

function initialTimelinePercent(m: PaneMeasures): number {
	const h = desiredTimelineHeight(m);
	if (!(m.groupHeight > 0) || !(h > 0)) return 45;
	return Math.min(60, (h / m.groupHeight) * 100);
}

/** With auto-fit, the lanes' share of the pane scales with their count; the chrome stays. */
function relayoutForLanes(current: number, m: PaneMeasures, previousLanes: number): number {
	const chromePct = ((m.toolbarHeight + m.sizing.chromeHeight / m.uiScale) / m.groupHeight) * 100;
	return clamp(chromePct + ((current - chromePct) * m.sizing.laneCount) / previousLanes, 1, 99);
}

/** Without auto-fit, the pane grows or shrinks by the content's change. */
function relayoutForContent(current: number, contentPct: number, previousPct: number): number {
	return clamp(current + (contentPct - previousPct), 1, 99);
}

const contentPercent = (m: PaneMeasures): number => (m.contentHeight / m.uiScale / m.groupHeight) * 100;

export interface PaneHandle {
	size(): number;
	resize(percent: number): void;
}

/**
 * The pane sizing state of one project: the first sizes, the size the user gave, the relayout
 * after a change of the number of tracks and the restore after preview.
 */
export class PaneSizer {
	initialised = false;
	sidePanelSized = false;
	remembered: number | null = null;
	restorePending = false;
	relayoutPending = false;
	lastLanes = 0;
	lastContentPct = 0;

	reset(): void {
		Object.assign(this, new PaneSizer());
	}

	sizeSidePanel(rowWidth: number, pane: PaneHandle | null): void {
		if (this.sidePanelSized || !pane) return;
		const pct = sidePanelPercent(rowWidth);
		if (pct === null) return;
		pane.resize(pct);
		this.sidePanelSized = true;
	}

	initialise(m: PaneMeasures, pane: PaneHandle | null): void {
		if (this.initialised || !pane) return;
		if (!(desiredTimelineHeight(m) > 0) || !(m.groupHeight > 0)) return;
		const pct = initialTimelinePercent(m);
		pane.resize(pct);
		this.remembered = pct;
		this.initialised = true;
		this.record(m);
	}

	userResized(percent: number): void {
		if (this.initialised && !this.restorePending) this.remembered = clamp(percent, 1, 99);
	}

	tracksChanged(): void {
		if (this.initialised) this.relayoutPending = true;
	}

	/** Applies a pending relayout against the latest measures. */
	measured(m: PaneMeasures, pane: PaneHandle | null): void {
		if (!this.relayoutPending || !this.initialised || this.restorePending || !pane) {
			this.record(m);
			return;
		}
		const current = pane.size();
		const lanes = m.sizing.laneCount;
		const p = contentPercent(m);
		let next: number | null = null;
		if (m.sizing.autoFit && this.lastLanes > 0 && lanes > 0 && lanes !== this.lastLanes && m.groupHeight > 0) {
			next = relayoutForLanes(current, m, this.lastLanes);
		} else if (!m.sizing.autoFit && this.lastContentPct > 0 && p > 0 && p !== this.lastContentPct) {
			next = relayoutForContent(current, p, this.lastContentPct);
		}
		if (next !== null) {
			pane.resize(next);
			this.remembered = next;
		}
		this.relayoutPending = false;
		this.lastLanes = lanes;
		this.lastContentPct = p;
	}

	private record(m: PaneMeasures): void {
		const p = m.groupHeight > 0 ? contentPercent(m) : 0;
		if (p > 0) this.lastContentPct = p;
		if (m.sizing.laneCount > 0) this.lastLanes = m.sizing.laneCount;
	}

	leavingPreview(): void {
		if (this.remembered !== null) this.restorePending = true;
	}

	/** After the next render and frame: puts the remembered size back; true when applied. */
	restore(pane: PaneHandle | null): boolean {
		if (!this.restorePending || this.remembered === null || !pane) return false;
		pane.resize(this.remembered);
		this.restorePending = false;
		return true;
	}
}
