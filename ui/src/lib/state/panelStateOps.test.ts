import { describe, expect, it } from 'vitest';
import {
	setBouclesCollapsed,
	setSidePanelTab,
	toggleTimelineWaveformVisibility,
	updatePhraseListSearch,
	updateUISettings
} from './panelStateOps';
import { scrollTimelineToTime } from './projectStore';
import { freshProjectEachTest } from './settingsFixtures';
import { dirty, doc, pastCount } from './testing';

freshProjectEachTest();

describe('view state', () => {
	it('scrolling the band or changing a panel never counts as a modification', () => {
		const stampBefore = doc().metadata.updatedAt;
		scrollTimelineToTime(12);
		updatePhraseListSearch('bonjour');
		toggleTimelineWaveformVisibility();
		setBouclesCollapsed(true);
		setSidePanelTab('history');
		updateUISettings({ panels: { timeline: { showGrid: false } }, layout: { timelineHeight: 70 } });
		const d = doc();
		expect(dirty()).toBe(false);
		expect(pastCount()).toBe(0);
		expect(d.metadata.updatedAt).toBe(stampBefore);
		expect(d.ui.panels.timeline).toMatchObject({ showWaveform: false, showGrid: false, showBookmarks: true });
		expect(d.ui.panels.sidePanel).toEqual({ activeTab: 'history', reperes: { signetsCollapsed: false, bouclesCollapsed: true } });
		expect(d.ui.layout.timelineHeight).toBe(70);
		expect(d.ui.layout.leftPanelWidth).toBe(18);
	});
});
