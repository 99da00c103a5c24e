import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { panelPorts } from '../panels/ports';
import { hasSidePanelTab } from '../panels/sidePanelTabs';
import { preferencesPorts } from '../preferences/ports';
import { proofreading } from '../proofreading/instance';
import { lazySlots } from '../shell/lazySlots';
import { shellPorts } from '../shell/ports';
import { timelinePorts } from '../timeline/ports';
import { connectProofreading } from './proofreadingWiring';

describe('the proofreading wiring', () => {
	connectProofreading();

	it("fills the main window's two places, the rail's tab and the preferences' section", () => {
		const loads = new Map(lazySlots().map((slot) => [slot.name, slot.load]));
		expect(loads.get('grammar-install-prompt')).toBeTypeOf('function');
		expect(loads.get('project-file-watcher')).toBeTypeOf('function');
		expect(hasSidePanelTab('corrections')).toBe(true);
		expect(preferencesPorts.correctionSection).toBeTypeOf('function');
		expect(panelPorts.proofreading).not.toBeNull();
		expect(panelPorts.grammar).not.toBeNull();
	});

	it('shows the background pass in the status bar only while it runs, and cancels it from there', () => {
		const seen: unknown[] = [];
		const stop = shellPorts.grammar.progress.subscribe((p) => seen.push(p));
		proofreading.backgroundCheck.set({ running: true, phase: 'grammar', total: 4, done: 1 });
		shellPorts.grammar.cancel();
		stop();
		expect(seen).toEqual([null, { phase: 'grammar', done: 1, total: 4 }, null]);
		expect(get(proofreading.backgroundCheck).running).toBe(false);
	});

	it('the band and the inspector check through the client, which answers nothing before its worker is ready', async () => {
		const partial: unknown[] = [];
		expect(await timelinePorts.spelling.check('Bonjur', (issues) => partial.push(issues))).toEqual([]);
		expect(partial).toEqual([[]]);
		proofreading.setSpellcheckEnabled(false);
		expect(await timelinePorts.spelling.check('Bonjur', (issues) => partial.push(issues))).toEqual([]);
		expect(partial).toEqual([[]]);
		proofreading.setSpellcheckEnabled(true);
		expect(panelPorts.proofreading!.ready()).toBe(false);
		expect(panelPorts.proofreading!.enabled()).toBe(true);
		let changes = 0;
		const stop = panelPorts.grammar!.watch(() => changes++);
		proofreading.setGrammarEnabled(true);
		expect(panelPorts.grammar!.enabled()).toBe(true);
		proofreading.setGrammarEnabled(false);
		stop();
		expect(changes).toBe(2);
	});
});
