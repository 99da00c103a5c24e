import { describe, expect, it } from 'vitest';
import { compareVersions } from './version';
import { RELEASES } from './releaseNotes';
import { channelReleases, olderReleases, releaseDate, releasesSince, resolveRelease, type Release } from './whatsNew';

const r = (version: string): Release => ({ version, date: '2026-01-01', sections: [{ type: 'fix', title: version }] });
const NOTES: Release[] = ['1.8.0', '1.9.0', '1.9.1', '1.10.0-beta.5', '1.10.0-beta.6', '1.10.0', '1.11.0'].map(r);
const versions = (list: Release[]) => list.map((x) => x.version);

describe('release order', () => {
	it.each([
		['1.10.0', '1.10.0-beta.6'],
		['1.10.0-beta.6', '1.10.0-beta.5'],
		['1.10.0-beta.10', '1.10.0-beta.9'],
		['1.10.0', '1.9.12'],
		['1.0.0-beta', '1.0.0-alpha.9'],
		['1.0.0-alpha.1', '1.0.0-alpha'],
		['1.0.0-alpha', '1.0.0-1']
	])('%s is newer than %s', (newer, older) => {
		expect(compareVersions(newer, older)).toBeGreaterThan(0);
		expect(compareVersions(older, newer)).toBeLessThan(0);
	});
	it('build metadata is ignored', () => expect(compareVersions('1.2.3+abc', '1.2.3')).toBe(0));
});

describe('what a start shows', () => {
	it.each([
		['1.9.0', '1.10.0', ['1.10.0', '1.9.1']],
		['1.10.0', '1.10.0', []],
		[null, '1.10.0', []],
		['1.10.0-beta.5', '1.10.0-beta.6', ['1.10.0-beta.6']],
		['1.9.0', '1.10.0-beta.6', ['1.10.0-beta.6', '1.10.0-beta.5']],
		['1.11.0', '1.10.0', []]
	])('last seen %s, running %s: %j', (lastSeen, running, expected) => {
		expect(versions(releasesSince(NOTES, lastSeen, running))).toEqual(expected);
	});

	it('older releases come five at a time below the oldest listed, in the same channel', () => {
		const many = Array.from({ length: 12 }, (_, i) => r(`1.${i}.0`));
		const first = olderReleases(many, [r('1.11.0')], '1.11.0');
		expect(versions(first)).toEqual(['1.10.0', '1.9.0', '1.8.0', '1.7.0', '1.6.0']);
		expect(versions(olderReleases(many, first, '1.11.0'))).toEqual(['1.5.0', '1.4.0', '1.3.0', '1.2.0', '1.1.0']);
		expect(channelReleases(many, '1.11.0')).toHaveLength(12);
	});
});

describe('release contents', () => {
	it('a release made of its betas gathers their items in type order, without the beta-only ones', () => {
		const all: Release[] = [
			{ version: '2.0.0', date: '2026-01-02', fromBetas: true },
			{ version: '2.0.0-beta.2', date: '', sections: [{ type: 'fix', title: 'b2 fix' }, { type: 'feature', title: 'b2 feat' }] },
			{ version: '2.0.0-beta.1', date: '', sections: [{ type: 'improvement', title: 'b1 impr' }, { type: 'fix', title: 'b1 only', betaOnly: true }] },
			{ version: '2.0.0-beta.10', date: '', sections: [{ type: 'feature', title: 'b10 feat' }] },
			{ version: '2.0.0-rc.1', date: '', sections: [{ type: 'feature', title: 'not a beta' }] }
		];
		expect(resolveRelease(all[0], all).sections.map((s) => s.title)).toEqual(['b2 feat', 'b10 feat', 'b1 impr', 'b2 fix']);
	});

	it('every compiled release resolves to at least one item and has a date', () => {
		for (const release of RELEASES) {
			expect(resolveRelease(release, RELEASES).sections.length).toBeGreaterThan(0);
			expect(releaseDate(release.date)).not.toBe(release.date);
		}
		expect(releaseDate('bientôt')).toBe('bientôt');
	});
});
