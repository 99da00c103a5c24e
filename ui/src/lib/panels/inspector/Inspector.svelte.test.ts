import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { makeDoc, phrase, role } from '../../document/fixtures/builders';
import { undo } from '../../state/project';
import { selectPhrase } from '../../state/navigation';
import { setStorePorts } from '../../state/ports';
import { doc, open } from '../../state/testing';
import { resetPanelPorts, setPanelPorts, type PanelLocksPort } from '../ports';
import Inspector from './Inspector.svelte';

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
	resetPanelPorts();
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
		expect(text('[data-testid="inspector-duration"]')).toBe('1.00 s');
		expect(text('[data-testid="inspector-speed"]')).toBe('17.0 c/s');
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
});
