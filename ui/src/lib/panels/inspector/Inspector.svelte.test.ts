import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import { undo } from '../../state/project';
import { selectPhrase } from '../../state/navigation';
import { setStorePorts } from '../../state/ports';
import { doc, open } from '../../state/testing';
import { setPanelPorts, type PanelLocksPort, testing as panelPortsTesting } from '../ports';
import Inspector from './Inspector.svelte';
import { fakeComments, fakeGrammar, fakeProofreading } from '../testing/fakes';

let app: Record<string, unknown> | null = null;
let host: HTMLElement;

function render() {
	host = document.createElement('div');
	document.body.appendChild(host);
	app = mount(Inspector, { target: host, props: {} });
	flushSync();
}

const fixture = () =>
	makeDoc({
		phrases: [
			phrase({ id: 'p1', startTime: 1, endTime: 2, text: 'abcdefghijklmnopq', roleId: 'r1' }),
			phrase({ id: 'p2', startTime: 4, endTime: 4.5, text: 'salut', roleId: 'r2' })
		],
		roles: [role({ id: 'r1', name: 'PAUL', color: '#3B82F6' }), role({ id: 'r2', name: 'ANNE' })],
		totalDuration: 30
	});
const area = () => host.querySelector('[role="textbox"]') as HTMLElement;
const text = (sel: string) => host.querySelector(sel)?.textContent?.trim();

beforeEach(() => {
	panelPortsTesting.reset();
	open(fixture());
});
afterEach(() => {
	if (app) unmount(app);
	app = null;
	host?.remove();
	vi.useRealTimers();
});

describe('the phrase inspector', () => {
	it('shows the overview without selection, then the phrase with its speed warning', () => {
		render();
		expect(host.textContent).toContain("Vue d'ensemble");
		expect(host.textContent).toContain('Répliques');
		selectPhrase('p1');
		flushSync();
		expect(text('[data-testid="inspector-duration"]')).toBe('1,00 s');
		expect(text('[data-testid="inspector-speed"]')).toBe('17,0 c/s');
		expect(host.querySelector('[data-testid="inspector-speed"]')?.classList.contains('warning')).toBe(true);
		expect(host.textContent).not.toContain('Corrections');
	});

	it('typing writes the phrase and one undo restores the text', () => {
		render();
		selectPhrase('p2');
		flushSync();
		area().innerHTML = 'salut <b>toi</b>';
		area().dispatchEvent(new Event('input', { bubbles: true }));
		area().innerHTML = 'salut <b>toi</b> !';
		const typedNode = area().querySelector('b')!;
		area().dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		// The field keeps the nodes being typed in (redrawing them would move the caret).
		expect(typedNode.isConnected).toBe(true);
		const p2 = () => doc().phrases.find((p) => p.id === 'p2')!;
		expect(p2().text).toBe('salut toi !');
		expect(p2().formatting.isBold).toBe(true);
		undo();
		flushSync();
		expect(p2().text).toBe('salut');
		expect(area().textContent).toBe('salut');
	});

	it('a phrase held by another collaborator: read-only, take over, give up after 5 s', () => {
		vi.useFakeTimers();
		setStorePorts({ collaboration: { isCloudProject: () => true } });
		const acquire = vi.fn();
		const info = vi.fn();
		const locks: PanelLocksPort = { heldBy: () => 'Léa', holds: () => false, acquire, release: () => {}, watch: () => () => {} };
		setPanelPorts({ locks, notices: { info, warning: () => {} } });
		render();
		selectPhrase('p1');
		flushSync();
		expect(area().getAttribute('contenteditable')).toBe('false');
		(host.querySelector('[aria-label="Reprendre la réplique éditée par Léa"]') as HTMLButtonElement).click();
		flushSync();
		expect(host.textContent).toContain('Interrompre Léa ?');
		[...host.querySelectorAll('button')].find((b) => b.textContent === 'Oui')!.click();
		flushSync();
		expect(acquire).toHaveBeenCalledWith('p1', true);
		expect(host.textContent).toContain('Reprise…');
		vi.advanceTimersByTime(5000);
		flushSync();
		expect(info).toHaveBeenCalledWith("La reprise n'a pas abouti. Réessayez.");
		expect(host.textContent).toContain('Léa édite cette réplique.');
	});

	it('comments of a cloud project: the count, the thread on demand, opened by itself for an unread mention', async () => {
		setStorePorts({ collaboration: { isCloudProject: () => true } });
		const comments = fakeComments({ counts: { p1: { count: 3, resolved: false } }, mentions: ['p2'] });
		setPanelPorts({ comments: comments.port });
		render();
		selectPhrase('p1');
		flushSync();
		const toggle = () => host.querySelector('.ins-comments-toggle') as HTMLButtonElement;
		const probe = () => host.querySelector('[data-testid="thread-probe"]');
		expect(toggle().textContent?.trim()).toBe('Commentaires (3)');
		expect(probe()).toBeNull();
		toggle().click();
		flushSync();
		await vi.dynamicImportSettled();
		flushSync();
		expect(probe()?.getAttribute('data-phrase-id')).toBe('p1');
		expect(probe()?.textContent).toBe('abcdefghijklmnopq');
		// An unread mention opens the section by itself, with its dot; closing it keeps it closed.
		selectPhrase('p2');
		flushSync();
		await vi.dynamicImportSettled();
		flushSync();
		expect(toggle().textContent?.trim()).toBe('Commentaires (0)');
		expect(host.querySelector('.ins-mention')?.getAttribute('title')).toBe('Mention non lue');
		expect(probe()?.getAttribute('data-phrase-id')).toBe('p2');
		toggle().click();
		flushSync();
		expect(probe()).toBeNull();
		comments.state.mentions.delete('p2');
		comments.tell();
		flushSync();
		expect(host.querySelector('.ins-mention')).toBeNull();
	});

	it('no comment section for a local project or before the index is ready', () => {
		const cases: Array<[boolean, boolean]> = [
			[false, true],
			[true, false]
		];
		for (const [cloud, ready] of cases) {
			setStorePorts({ collaboration: { isCloudProject: () => cloud } });
			setPanelPorts({ comments: fakeComments({ ready, counts: { p1: { count: 1, resolved: false } } }).port });
			render();
			selectPhrase('p1');
			flushSync();
			expect(host.querySelector('[data-testid="inspector-comments"]'), `cloud ${cloud}, ready ${ready}`).toBeNull();
			unmount(app!);
			app = null;
			host.remove();
		}
	});

	it('"+ Activer aussi la correction grammaticale" under the corrections while grammar is off and not installed', async () => {
		vi.useFakeTimers();
		const issue = { id: 'i1', start: 0, end: 5, word: 'salut', type: 'spelling' as const, suggestions: ['Salut'] };
		const grammar = fakeGrammar();
		const cases: Array<[string, typeof grammar.port | null, boolean]> = [
			['no grammar port', null, false],
			['off, not installed', grammar.port, true]
		];
		for (const [name, port, shown] of cases) {
			setPanelPorts({ proofreading: fakeProofreading([issue]), grammar: port });
			render();
			selectPhrase('p2');
			flushSync();
			await vi.advanceTimersByTimeAsync(350);
			flushSync();
			expect(host.textContent, name).toContain('Corrections · 1');
			const button = [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === '+ Activer aussi la correction grammaticale');
			expect(!!button, name).toBe(shown);
			if (port) {
				button!.click();
				expect(port.activate).toHaveBeenCalledTimes(1);
				grammar.state.installed = true;
				grammar.tell();
				flushSync();
				expect(host.textContent).not.toContain('+ Activer aussi la correction grammaticale');
			}
			unmount(app!);
			app = null;
			host.remove();
			selectPhrase(null);
		}
	});
});
