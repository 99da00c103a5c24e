import { describe, expect, it } from 'vitest';
import { unwired, unwiredMembers } from './unwired';

describe('a member the wiring must fill', () => {
	it('throws, naming itself, until it is replaced, and is listed while it holds its stand-in', () => {
		const port = { imports: { merge: unwired<() => number>('imports.merge'), other: () => 1 }, flag: true, top: unwired<() => void>('top') };
		expect(() => port.imports.merge()).toThrow('imports.merge: not wired');
		expect(unwiredMembers(port)).toEqual(['imports.merge', 'top']);
		port.imports.merge = () => 2;
		port.top = () => {};
		expect(unwiredMembers(port)).toEqual([]);
	});
});
