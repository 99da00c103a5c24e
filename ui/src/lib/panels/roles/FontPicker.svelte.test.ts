import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { clearMocks, mockCalls, mockIPC } from '../../testing/ipc-mock';
import FontPicker from './FontPicker.svelte';
import { systemFonts } from './fonts';

const apps: Array<{ app: Record<string, unknown>; host: HTMLElement }> = [];

function render(onValueChange = vi.fn()) {
	const host = document.createElement('div');
	document.body.appendChild(host);
	const app = mount(FontPicker, { target: host, props: { value: 'Arial, Helvetica, sans-serif', onValueChange } });
	apps.push({ app, host });
	flushSync();
	return { host, onValueChange };
}

afterEach(() => {
	for (const { app, host } of apps.splice(0)) {
		unmount(app);
		host.remove();
	}
	clearMocks();
	systemFonts.set({ families: [], status: 'idle' });
});

const settle = async () => {
	for (let i = 0; i < 5; i++) await tick();
	await new Promise((r) => setTimeout(r, 0));
	flushSync();
};

describe('the font picker', () => {
	it('asks the machine’s fonts once for every picker and lists them after the built-in ones', async () => {
		mockIPC((cmd) => (cmd === 'list_system_fonts' ? ['Arial', 'DejaVu Sans', "L'Atelier"] : null));
		const a = render();
		const b = render();
		(a.host.querySelector('button') as HTMLButtonElement).click();
		(b.host.querySelector('button') as HTMLButtonElement).click();
		await settle();
		expect(mockCalls().filter((c) => c.cmd === 'list_system_fonts')).toHaveLength(1);
		const options = [...a.host.querySelectorAll('[role="option"]')].map((o) => o.textContent);
		expect(options.filter((o) => o === 'Arial')).toHaveLength(1);
		expect(options.slice(-2)).toEqual(['DejaVu Sans', "L'Atelier"]);
		(a.host.querySelector('[role="option"]:last-child') as HTMLButtonElement).click();
		flushSync();
		expect(a.onValueChange).toHaveBeenCalledWith("'L\\'Atelier', sans-serif");
		expect(a.host.querySelector('[role="dialog"]')).toBeNull();
	});

	it('a failed load leaves the built-in fonts only, and a search with no match says so', async () => {
		mockIPC(() => {
			throw new Error('pas de polices');
		});
		const { host } = render();
		(host.querySelector('button') as HTMLButtonElement).click();
		await settle();
		expect(host.textContent).not.toContain('Polices système');
		const search = host.querySelector('input') as HTMLInputElement;
		search.value = 'zzz';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(host.textContent).toContain('Aucune police trouvée');
	});
});
