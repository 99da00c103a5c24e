// The audio tab's line of a running job: the document keeps its progress between 0 and 1, and a
// followed separation shows the percent its panel shows.
import { afterEach, describe, expect, test } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc } from '../../document/fixtures/builders';
import { open } from '../../state/testing';
import AudioTab from './AudioTab.svelte';

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

function line(props: Record<string, unknown>, kind = 'voice-separation'): string {
	const doc = makeDoc({ id: 'p' });
	doc.audio.jobs = [{ id: 'j', sourceId: 's', kind, status: 'running', progress: 0.5 }];
	open(doc);
	app = mount(AudioTab, { target: document.body, props });
	flushSync();
	return document.querySelector('[data-testid="audio-job"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

describe('a running job in the audio tab', () => {
	test.each([
		['a followed separation: its panel’s percent', { separationPercent: 62 }, 'voice-separation', 'Séparation voix / musique… 62%'],
		['a followed separation without a percent yet', { separationPercent: null }, 'voice-separation', 'Séparation voix / musique…'],
		['a separation not followed: the document’s 0.5 as 50 %', {}, 'voice-separation', 'Séparation voix / musique… 50%'],
		['another job', { separationPercent: 62 }, 'normalize', 'Normalisation… 50%']
	])('%s', (_name, props, kind, text) => {
		expect(line(props, kind)).toBe(text);
	});
});
