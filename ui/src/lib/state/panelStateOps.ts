// Panel state kept in the document (groups, phrase list filter and search,
// what the band shows, the side panel): never a modification, never stamped.
import type { ProjectUi } from '../document/types';
import { deepCopy } from '../document/clone';
import { write } from './settingsWrite';

type UiGroups = Partial<Pick<ProjectUi, 'layout' | 'search' | 'preferences'>> & {
	panels?: Partial<{ [K in keyof ProjectUi['panels']]: Partial<ProjectUi['panels'][K]> }>;
};

export function updateUISettings(changes: UiGroups): boolean {
	const c = deepCopy(changes ?? {});
	return write(
		(doc) => {
			const ui: ProjectUi = { ...doc.ui };
			if (c.layout) ui.layout = { ...ui.layout, ...c.layout };
			if (c.search) ui.search = { ...ui.search, ...c.search };
			if (c.preferences) ui.preferences = { ...ui.preferences, ...c.preferences };
			if (c.panels) {
				const panels = { ...ui.panels } as Record<string, unknown>;
				for (const [name, value] of Object.entries(c.panels)) {
					panels[name] = { ...((panels[name] as object) ?? {}), ...(value as object) };
				}
				ui.panels = panels as ProjectUi['panels'];
			}
			return { ...doc, ui };
		},
		{ dirty: false, stamp: false }
	);
}

function setPanel<K extends keyof ProjectUi['panels']>(
	panel: K,
	fn: (p: ProjectUi['panels'][K]) => ProjectUi['panels'][K] | null
): boolean {
	return write(
		(doc) => {
			const current = (doc.ui?.panels?.[panel] ?? {}) as ProjectUi['panels'][K];
			const next = fn(current);
			if (!next || JSON.stringify(next) === JSON.stringify(current)) return null;
			return { ...doc, ui: { ...doc.ui, panels: { ...doc.ui.panels, [panel]: next } } };
		},
		{ dirty: false, stamp: false }
	);
}

export function updatePhraseListFilter(filter: string): boolean {
	return setPanel('phraseList', (p) => ({ ...p, selectedFilter: filter }));
}

export function updatePhraseListSearch(text: string): boolean {
	return setPanel('phraseList', (p) => ({ ...p, searchQuery: text }));
}

export function toggleTimelineWaveformVisibility(): boolean {
	return setPanel('timeline', (p) => ({ ...p, showWaveform: !p.showWaveform }));
}

export function toggleTimelineBookmarksVisibility(): boolean {
	return setPanel('timeline', (p) => ({ ...p, showBookmarks: !p.showBookmarks }));
}

function setReperes(key: 'signetsCollapsed' | 'bouclesCollapsed', value: boolean): boolean {
	return setPanel('sidePanel', (p) => {
		const r = p.reperes ?? { signetsCollapsed: false, bouclesCollapsed: false };
		return {
			...p,
			reperes: {
				signetsCollapsed: r.signetsCollapsed ?? false,
				bouclesCollapsed: r.bouclesCollapsed ?? false,
				[key]: value === true
			}
		};
	});
}

export function setSignetsCollapsed(collapsed: boolean): boolean {
	return setReperes('signetsCollapsed', collapsed);
}

export function setBouclesCollapsed(collapsed: boolean): boolean {
	return setReperes('bouclesCollapsed', collapsed);
}

export function setSidePanelTab(tab: string): boolean {
	return setPanel('sidePanel', (p) => ({ ...p, activeTab: tab }));
}
