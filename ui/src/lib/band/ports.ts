// Services of other parts of the interface the band calls. Each has a
// "not present" default; the owning module plugs its implementation in with
// `setBandPorts` when it loads.
import type { BandMarkerStyle } from './markerStyle';
import { unwired } from '../unwired';

export interface AppearancePort {
	/** The export settings' appearance of the open project (holds `bandMarkerStyle`). */
	current(): Record<string, unknown> | null;
	/** Writes a change of the appearance (the marker style goes whole). */
	updateAppearance(patch: { bandMarkerStyle: BandMarkerStyle }): void | Promise<void>;
}

export interface CloudWaveformPort {
	/** true when the cloud's peaks were fetched into the back end's cache, false when there are none. */
	downloadCloudWaveform(projectId: string, sourceId: string, kind: 'mix' | 'voice'): Promise<boolean>;
}

export interface ExportLayout {
	pixelsPerSecond: number;
	sidebarWidth: number;
	rulerHeight: number;
	contentWidth: number;
	height: number;
	[key: string]: unknown;
}

export interface ExportPort {
	/** The export's band layout for a project and its settings, or null when none is present. */
	exportBandLayout(args: Record<string, unknown>): ExportLayout | null;
	/** oklab()/oklch() colours as rgba() ones; other colours unchanged. */
	toRgbaColors(color: string): string;
}

export interface BandPorts {
	appearance: AppearancePort;
	cloudWaveform: CloudWaveformPort;
	exports: ExportPort;
}

function defaults(): BandPorts {
	return {
		appearance: {
			current: () => null,
			updateAppearance: unwired('bandPorts.appearance.updateAppearance')
		},
		cloudWaveform: { downloadCloudWaveform: () => Promise.resolve(false) },
		exports: { exportBandLayout: () => null, toRgbaColors: (c) => c }
	};
}

export const bandPorts: BandPorts = defaults();

export function setBandPorts(next: { [K in keyof BandPorts]?: Partial<BandPorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof BandPorts>) Object.assign(bandPorts[key], next[key]);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof BandPorts>) bandPorts[key] = d[key] as never;
	}
};
