import { newId, nowIso } from './ids';
import { VERSION_WITHOUT_ADAPTATION } from './version';
import type { ProjectDocument, ProjectUi, Track } from './types';

export const DEFAULT_TRACK_HEIGHT = 56;
export const MAX_TRACKS = 8;
export const MIN_TRACKS = 1;
export const DEFAULT_TOTAL_DURATION = 60;
export const BASE_PIXELS_PER_SECOND = 200;
export const DEFAULT_TIMELINE_BG = '#0d0e14';

export function defaultTrackName(index: number): string {
	return `Piste ${index + 1}`;
}

export function defaultTrack(index: number): Track {
	return { id: index, name: defaultTrackName(index), isVisible: true, isLocked: false, height: DEFAULT_TRACK_HEIGHT };
}

export function defaultSidePanel(): ProjectUi['panels']['sidePanel'] {
	return { activeTab: 'dialogues', reperes: { signetsCollapsed: false, bouclesCollapsed: false } };
}

export function defaultUi(): ProjectUi {
	return {
		layout: {
			leftPanelWidth: 18,
			leftPanelMinSize: 12,
			leftPanelMaxSize: 25,
			videoPreviewHeight: 35,
			videoPreviewMinSize: 20,
			videoPreviewMaxSize: 50,
			timelineHeight: 65,
			timelineMinSize: 40
		},
		panels: {
			phraseList: { showBookmarks: true, selectedFilter: 'all', searchQuery: '', sortBy: 'timecode', sortOrder: 'asc' },
			sidePanel: defaultSidePanel(),
			timeline: { showWaveform: true, showGrid: true, snapToGrid: true, showTimecodes: true, showBookmarks: true },
			videoPreview: { showSubtitles: true, showSafeArea: false, aspectRatio: '16:9' }
		},
		search: { query: '', filters: { roles: [], hasFormatting: false }, caseSensitive: false, useRegex: false },
		preferences: {
			theme: 'system',
			language: 'fr',
			showTooltips: true,
			confirmBeforeDelete: true,
			defaultTrackHeight: DEFAULT_TRACK_HEIGHT,
			keyboardShortcuts: {}
		}
	};
}

export interface TemplateOptions {
	/** Preference `defaultVolume`. */
	defaultVolume?: number;
	/** Preference `newProjectsBoldByDefault`. */
	boldByDefault?: boolean;
}

/** A new project document, before the file service gives it its paths. */
export function buildProjectTemplate(name: string, author?: string | null, options: TemplateOptions = {}): ProjectDocument {
	const now = nowIso();
	const metadata: ProjectDocument['metadata'] = {
		id: newId(),
		name,
		createdAt: now,
		updatedAt: now,
		version: VERSION_WITHOUT_ADAPTATION,
		status: 'en-preparation'
	};
	const trimmedAuthor = typeof author === 'string' ? author.trim() : '';
	if (trimmedAuthor) metadata.author = trimmedAuthor;
	return {
		metadata,
		video: {
			currentTime: 0,
			isPlaying: false,
			isMuted: false,
			volume: options.defaultVolume ?? 100,
			playbackSpeed: 1
		},
		timeline: {
			mode: 'rezeru',
			zoom: 1,
			pixelsPerSecond: BASE_PIXELS_PER_SECOND,
			totalDuration: DEFAULT_TOTAL_DURATION,
			playheadPosition: 0,
			tracks: [defaultTrack(0), defaultTrack(1)],
			shotDetection: { threshold: 0.3 }
		},
		phrases: [],
		roles: [],
		bookmarks: [],
		loops: [],
		customSigns: [],
		audio: { sources: [], stems: [], jobs: [], activeMix: { entries: [] }, masterGain: 1, masterMuted: false },
		export: options.boldByDefault ? { forceBoldAll: true } : {},
		ui: defaultUi()
	};
}
