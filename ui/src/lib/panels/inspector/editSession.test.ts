import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { makeDoc, phrase } from '../../document/fixtures/builders';
import type { Phrase } from '../../document/types';
import { loadProject, undo } from '../../state/project';
import { doc, open, pastCount } from '../../state/testing';
import type { EditingPort } from '../ports';
import { MISSING_IN_VERSION, PhraseEditSession } from './editSession';

const fixture = (id = 'project-1') => makeDoc({ id, phrases: [phrase({ id: 'p1', startTime: 1, endTime: 3, text: 'bonjour' })], totalDuration: 60 });
const text = () => doc().phrases[0].text;
let session: PhraseEditSession;

beforeEach(() => {
	vi.useFakeTimers();
	open(fixture());
	session = new PhraseEditSession();
	session.load(doc().phrases[0]);
});
afterEach(() => {
	session.dispose();
	vi.useRealTimers();
});

describe('the inspector’s writes', () => {
	it('two keystrokes within the coalescing window make one undo step', () => {
		session.typed([{ text: 'bonjourx' }]);
		vi.advanceTimersByTime(200);
		session.typed([{ text: 'bonjourxy' }]);
		expect(text()).toBe('bonjourxy');
		vi.advanceTimersByTime(600);
		expect(pastCount()).toBe(1);
		undo();
		expect(text()).toBe('bonjour');
	});

	it('a timecode change waits 400 ms after the last change, then is one plain step', () => {
		session.setTimecodes('00:00:01:00', '00:00:04:00');
		vi.advanceTimersByTime(300);
		session.setTimecodes('00:00:01:00', '00:00:05:00');
		vi.advanceTimersByTime(399);
		expect(doc().phrases[0].endTime).toBe(3);
		vi.advanceTimersByTime(1);
		expect(doc().phrases[0].endTime).toBe(5);
		expect(pastCount()).toBe(1);
	});

	it.each([
		{ name: 'selecting another phrase', act: (s: PhraseEditSession) => s.load(null) },
		{ name: 'the panel closing', act: (s: PhraseEditSession) => s.dispose() }
	])('a pending write is flushed on $name', ({ act }) => {
		session.setTimecodes('00:00:01:00', '00:00:06:00');
		act(session);
		expect(doc().phrases[0].endTime).toBe(6);
	});

	it('an undo first writes the pending change, then undoes that change alone', () => {
		session.typed([{ text: 'salut' }]);
		session.setTimecodes('00:00:01:00', '00:00:06:00');
		undo();
		vi.advanceTimersByTime(1000);
		expect([text(), doc().phrases[0].endTime]).toEqual(['salut', 3]);
	});

	it('a pending write of the previous project is dropped, never written into the next', () => {
		session.setTimecodes('00:00:01:00', '00:00:07:00');
		loadProject(fixture('project-2'));
		session.projectChanged();
		vi.advanceTimersByTime(1000);
		session.flush();
		expect(doc().metadata.id).toBe('project-2');
		expect(doc().phrases[0].endTime).toBe(3);
	});

	it('an invalid timecode keeps the time it had', () => {
		session.setTimecodes('00:00:0x:00', '00:00:04:00');
		vi.advanceTimersByTime(400);
		expect([doc().phrases[0].startTime, doc().phrases[0].endTime]).toEqual([1, 4]);
	});
});

describe('through an editing port', () => {
	function port(list: Phrase[]) {
		const commit = vi.fn();
		const p: EditingPort = {
			read: () => ({ phrases: list }),
			phrases: writable(list),
			selection: writable(new Set<string>()),
			select: () => {},
			readOnly: () => false,
			scope: () => ({ kind: 'adaptation', versionId: 'v-en' }),
			commit
		};
		return { p, commit };
	}

	it('commits the changed phrase as a replace of cues', () => {
		const cue = phrase({ id: 'c1', startTime: 0, endTime: 2, text: 'hello' });
		const { p, commit } = port([cue]);
		const s = new PhraseEditSession({ port: p });
		s.load(cue);
		s.typed([{ text: 'hello there' }]);
		expect(commit).toHaveBeenCalledWith(
			{ kind: 'replace-cues', deleteIds: [], upserts: [expect.objectContaining({ id: 'c1', text: 'hello there' })] },
			'Modifier la réplique'
		);
		s.dispose();
	});

	it('refuses a phrase the version no longer holds', () => {
		const cue = phrase({ id: 'c1', startTime: 0, endTime: 2, text: 'hello' });
		const onError = vi.fn();
		const s = new PhraseEditSession({ port: port([]).p, onError });
		s.load(cue);
		s.typed([{ text: 'x' }]);
		expect(onError).toHaveBeenCalledWith(MISSING_IN_VERSION);
		s.dispose();
	});
});
