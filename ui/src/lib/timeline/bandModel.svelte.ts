// What the band shows and how it is sized: its properties with their defaults, and every value
// derived from them, the project and the preferences (zoom, band length, sidebar, the phrases,
// tracks, loops and bookmarks shown, the lane sizing and layout, the minimap). The component
// reads these and keeps only what it measures and what moves (scroll, playhead, drags).
import type { Bookmark, Loop, Phrase, ProjectDocument, Role, Track } from '../document/types';
import { projectFps } from '../document/timecode';
import type { Preferences } from '../state/preferences';
import { DEFAULT_TIMELINE_BG } from '../band/frame';
import { bookmarksBandHeight, loopsBandHeight, rulerHeight, TRACK_GROUP_GAP } from '../band/geometry';
import { IntervalTree } from '../band/intervalTree';
import { animationFrames } from '../band/layers';
import { bandStructure, placeBand } from '../band/layout';
import { normalizeBandMarkerStyle } from '../band/markerStyle';
import { bandPorts } from '../band/ports';
import type { TrackTint } from '../band/view';
import { effectivePixelsPerSecond } from '../band/viewport';
import type { BandProps } from './bandProps';
import type { TimelineBlock, TimelineLayout } from './context';
import type { SnapOptions } from './snap';
import { minimapBlocks } from './blocks';
import { bandBackgroundIsLight, chromeScaleFor, effectiveLaneScale, fitLaneScale, MINIMAP_RESERVE, paneSizing } from './derive';
import { groupDividerHeight, LANGUAGE_LABELS_WIDTH } from './languageLabels';

/** The project's parts and the preferences, as the component's stores give them. */
export interface BandSources {
	project(): ProjectDocument | null;
	timeline(): ProjectDocument['timeline'] | null;
	tracks(): Track[];
	phrases(): Phrase[];
	roles(): Role[];
	loops(): Loop[];
	bookmarks(): Bookmark[];
	prefs(): Preferences;
	resolutionScale(): number;
	sidebarWidth(): number;
	/** Bumped whenever the editing port's content may have changed. */
	portRevision(): number;
	/** The measured height of the painted band. */
	bandHeight(): number;
}

type Panel = { timeline?: { showBookmarks?: boolean; showWaveform?: boolean } } | undefined;

const or = <T>(v: T | undefined, d: T): T => (v === undefined ? d : v);

export class BandModel {
	readonly #p: () => BandProps;
	readonly #s: BandSources;

	constructor(props: () => BandProps, sources: BandSources) {
		this.#p = props;
		this.#s = sources;
	}

	get showWaveform() { return or(this.#p().showWaveform, true); }
	get showPlayhead() { return or(this.#p().showPlayhead, true); }
	get showTicks() { return or(this.#p().showTicks, true); }
	get showTrackNames() { return or(this.#p().showTrackNames, true); }
	get showRoleBadges() { return or(this.#p().showRoleBadges, true); }
	get roleBadgeMode() { return or(this.#p().roleBadgeMode, 'smart'); }
	get playheadColor() { return or(this.#p().playheadColor, '#8b5cf6'); }
	get playheadWidth() { return or(this.#p().playheadWidth, 2); }
	get playheadPosition() { return or(this.#p().playheadPosition, 17); }
	get frozenPlayheadTime() { return this.#p().frozenPlayheadTime; }
	get bgColor() { return or(this.#p().bgColor, DEFAULT_TIMELINE_BG); }
	get playbackDriver() { return or(this.#p().playbackDriver, true); }
	get sharedPlayheadTime() { return this.#p().sharedPlayheadTime; }
	get selectedIds() { return or(this.#p().selectedIds, []); }
	get isPreview() { return or(this.#p().isPreview, false); }
	get exportCapture() { return or(this.#p().exportCapture, false); }
	get onViewportChange() { return this.#p().onViewportChange; }
	get followPlayheadWhilePaused() { return or(this.#p().followPlayheadWhilePaused, true); }
	get centerOnTime() { return or(this.#p().centerOnTime, null); }
	get forcedViewportWidth() { return this.#p().forcedViewportWidth; }
	get active() { return or(this.#p().active, true); }
	get frames() { return or(this.#p().frames, animationFrames); }
	get sharedViewport() { return or(this.#p().sharedViewport, null); }
	get onSharedViewportChange() { return this.#p().onSharedViewportChange; }
	get editingPort() { return this.#p().editingPort; }

	// The port is read again whenever the project changes, the cue lane changed it, or its
	// selection was changed elsewhere (a list, the keyboard).
	readonly portData = $derived.by(() => this.editingPort ? (void this.#s.project(), void this.#s.portRevision(), this.editingPort.read()) : null);
	readonly isStatic = $derived.by(() => this.isPreview || this.exportCapture);
	readonly bandFps = $derived.by(() => {
		const doc = this.#s.project();
		return doc ? projectFps(doc) : 25;
	});
	readonly resolution = $derived.by(() => this.isStatic ? 1 : this.#s.resolutionScale());
	readonly chromeScale = $derived.by(() => chromeScaleFor(this.isStatic, this.#p().laneScale));
	readonly pps = $derived.by(() => {
		const shared = this.sharedViewport;
		const sharedPps = shared && shared.pixelsPerSecond > 0 ? shared.pixelsPerSecond : undefined;
		return sharedPps ?? this.#p().overridePixelsPerSecond ?? effectivePixelsPerSecond(this.#s.timeline(), this.resolution);
	});
	readonly totalDuration = $derived.by(() => this.#p().overrideTotalDuration ?? (this.#s.timeline()?.totalDuration || 60));
	readonly prefs = $derived.by(() => this.#s.prefs());
	readonly sidebarShown = $derived.by(() => this.isStatic ? this.showTrackNames : this.prefs.editorShowTrackNames !== false);
	// Language versions are labelled by a fixed column instead of the track sidebar.
	readonly languageGroups = $derived.by(() => this.editingPort?.groups?.length ? this.editingPort.groups : null);
	readonly groupStarts = $derived.by(() => this.languageGroups?.map((g) => g.firstTrack));
	readonly groupDividers = $derived.by(() => groupDividerHeight(this.languageGroups, TRACK_GROUP_GAP));
	readonly sidebarWidth = $derived.by(() => 
		this.languageGroups ? LANGUAGE_LABELS_WIDTH : this.sidebarShown ? Math.round(this.#s.sidebarWidth() * this.chromeScale) : 0
	);
	readonly bgIsLight = $derived.by(() => bandBackgroundIsLight(this.bgColor));
	readonly playheadLocked = $derived.by(() => !this.isStatic && this.prefs.editorPlayheadLocked === true);
	readonly minimapShown = $derived.by(() => or(this.#p().showMinimap, true) && !this.isStatic);
	readonly minimapReserve = $derived.by(() => this.minimapShown ? MINIMAP_RESERVE : 0);
	readonly tracks = $derived.by(() => this.portData?.tracks ?? this.#p().overrideTracks ?? this.#s.tracks());
	readonly hiddenTracks = $derived.by(() => {
		const visibility = this.#p().overrideTrackVisibility;
		return new Set(this.tracks.flatMap((t, i) => (visibility && visibility[String(t.id)] === false ? [i] : [])));
	});
	readonly phrases = $derived.by(() => {
		const all = this.portData?.phrases ?? this.#p().overridePhrases ?? this.#s.phrases();
		return all.filter((p) => this.tracks[p.trackId]?.isVisible !== false && !this.hiddenTracks.has(p.trackId));
	});
	readonly effLoops = $derived.by(() => this.#p().showLoops ?? !this.isPreview);
	readonly timelinePanel = $derived.by(() => (this.#s.project()?.ui?.panels as Panel)?.timeline);
	readonly effBookmarks = $derived.by(() => this.#p().showBookmarks ?? (!this.isPreview && this.timelinePanel?.showBookmarks !== false));
	readonly waveformShown = $derived.by(() => this.showWaveform && this.timelinePanel?.showWaveform !== false);
	readonly markerStyle = $derived.by(() => normalizeBandMarkerStyle(bandPorts.appearance.current()?.bandMarkerStyle));
	readonly loopList = $derived.by(() => this.effLoops ? this.#s.loops() : []);
	readonly bookmarkList = $derived.by(() => this.effBookmarks ? this.#s.bookmarks() : []);

	readonly ruler = $derived.by(() => rulerHeight(this.chromeScale, this.showTicks));
	// Sorted once per document change; the measured pane height only places it again.
	readonly structure = $derived.by(() => 
		bandStructure({ phrases: this.phrases, tracks: this.tracks, roles: this.#s.roles(), loops: this.loopList, hiddenTracks: this.hiddenTracks })
	);
	readonly bookmarkBand = $derived.by(() => 
		bookmarksBandHeight(this.chromeScale, this.markerStyle.placement === 'header', this.effBookmarks, this.bookmarkList.length)
	);
	readonly loopBand = $derived.by(() => 
		loopsBandHeight(this.chromeScale, this.markerStyle.placement === 'header', this.effLoops, this.loopList.length, this.structure.loopLaneCount)
	);
	readonly tracksTop = $derived.by(() => this.ruler + this.bookmarkBand + this.loopBand);
	readonly totalLanes = $derived.by(() => 
		Math.max(1, this.structure.laneCountPerTrack.reduce((a, b, i) => a + (this.hiddenTracks.has(i) ? 0 : b), 0))
	);
	readonly autoFit = $derived.by(() => this.#p().autoFitLanes ?? this.prefs.editorLaneAutoFit ?? true);
	readonly autoFitActive = $derived.by(() => this.#p().laneScale === undefined && this.autoFit && !this.isStatic);
	readonly scale = $derived.by(() => {
		const fitScale = fitLaneScale({
			bandHeight: this.#s.bandHeight(),
			ruler: this.ruler,
			bookmarkBand: this.bookmarkBand,
			loopBand: this.loopBand,
			groupDividers: this.groupDividers,
			totalLanes: this.totalLanes
		});
		const storedScale = this.prefs.editorLaneScale ?? 1;
		return effectiveLaneScale({ laneScale: this.#p().laneScale, isStatic: this.isStatic, autoFit: this.autoFit, fitScale, storedScale, resolutionScale: this.resolution });
	});
	readonly layout = $derived.by(() => placeBand(this.structure, this.scale, this.groupStarts));
	readonly sizing = $derived.by(() => 
		paneSizing({
			ruler: this.ruler,
			bookmarkBand: this.bookmarkBand,
			loopBand: this.loopBand,
			minimapReserve: this.minimapReserve,
			groupDividers: this.groupDividers,
			totalLanes: this.totalLanes,
			resolutionScale: this.resolution,
			autoFitActive: this.autoFitActive,
			totalTracksHeight: this.layout.totalTracksHeight
		})
	);
	readonly index = $derived.by(() => {
		const tree = new IntervalTree<Phrase>();
		tree.buildFromItems(this.phrases.map((p) => ({ start: p.startTime, end: p.endTime, value: p })));
		return tree;
	});
	readonly minimap = $derived.by(() => {
		// A language band's minimap shows the version's tracks only.
		const ids = this.editingPort?.minimapTrackIds;
		const shown = ids ? this.phrases.filter((p) => ids.includes(p.trackId)) : this.phrases;
		const l = this.layout;
		return minimapBlocks(shown, this.tracks, l.trackYOffsets, l.laneHeight, l.totalTracksHeight, this.totalDuration, l.roleColorHex);
	});

	/** The layout the element layers read from the band's context. */
	timelineLayout(visibleBlocks: readonly TimelineBlock[]): TimelineLayout {
		const l = this.layout;
		return {
			tracks: this.tracks,
			bandLayout: l,
			tracksTop: this.tracksTop,
			scaledLaneHeight: l.laneHeight,
			scaledPhraseHeight: l.phraseHeight,
			scaledPhraseTopPadding: l.phraseTopPadding,
			pixelsPerSecond: this.pps,
			totalDuration: this.totalDuration,
			sidebarWidth: this.sidebarWidth,
			rulerHeight: this.ruler,
			chromeScale: this.chromeScale,
			effectiveScale: this.scale,
			visibleBlocks,
			roleColorHexMap: l.roleColorHex,
			guideRowCount: 0
		};
	}

	/** The settings every painted frame reads, as they are when it is painted. */
	paintSettings() {
		return {
			bgIsLight: this.bgIsLight,
			scale: this.scale,
			chromeScale: this.chromeScale,
			fps: this.bandFps,
			showTicks: this.showTicks,
			tcOffsetSec: this.#s.timeline()?.startTimecodeOffset ?? 0,
			phrases: this.phrases,
			index: this.index,
			loops: this.loopList,
			bookmarks: this.bookmarkList,
			bandMarkerStyle: this.markerStyle,
			showLoops: this.effLoops,
			showBookmarks: this.effBookmarks,
			showWaveform: this.waveformShown,
			showPlayhead: this.showPlayhead,
			showTrackNames: this.showTrackNames,
			showRoleBadges: this.showRoleBadges,
			roleBadgeMode: this.roleBadgeMode,
			playheadColor: this.playheadColor,
			playheadWidth: this.playheadWidth
		};
	}

	/** The tint of the active track, on the project's own band only. */
	activeTrackTint(active: Track | null | undefined): TrackTint | null {
		if (this.isStatic || this.editingPort || !this.prefs.showActiveTrackTint || !active) return null;
		return { trackIndex: this.tracks.findIndex((tr) => tr.id === active.id), fill: 'rgba(139, 92, 246, 0.18)', line: 'rgba(139, 92, 246, 0.55)' };
	}

	/** What a dragged time snaps to at `pps`, with the playhead at `playheadTime`. */
	snapOptions(pps: number, playheadTime: number): Omit<SnapOptions, 'altKey'> {
		const p = this.prefs;
		const { snapToCues, snapToBookmarks, snapToFrames } = p;
		return { pps, enabled: p.snapEnabled !== false, snapToCues, snapToBookmarks, snapToFrames, fps: this.bandFps, playheadTime, phrases: this.phrases, bookmarks: this.bookmarkList };
	}
}
