// The proofreading client into the modules that show its findings: the band's text editor, the
// inspector and its grammar activation, the status bar's background pass, the rail's
// "Corrections" tab, the preferences' "Correction" section and the main window's two global
// components (the grammar engine's installation, the open project's follower).
import { derived, get } from 'svelte/store';
import { setPanelPorts } from '../panels/ports';
import { registerSidePanelTab } from '../panels/sidePanelTabs';
import { setPreferencesPorts } from '../preferences/ports';
import { correctionsScan, proofreading } from '../proofreading/instance';
import type { CorrectionIssue } from '../proofreading/types';
import { registerLazySlot } from '../shell/lazySlots';
import { setShellPorts } from '../shell/ports';
import { setTimelinePorts } from '../timeline/ports';

/** Calls `fn` on every later change of the stores (their first value skipped). */
function onChanges(stores: { subscribe(fn: (v: unknown) => void): () => void }[], fn: () => void): () => void {
	const stops = stores.map((s) => {
		let first = true;
		return s.subscribe(() => {
			if (first) first = false;
			else fn();
		});
	});
	return () => stops.forEach((stop) => stop());
}

let connected = false;

export function connectProofreading(): void {
	if (connected) return;
	connected = true;
	const client = proofreading;

	setTimelinePorts({
		spelling: {
			// The band marks nothing while the proofreading is switched off (results stay cached), and
			// waits for the dictionary on its first check: the band checks again only when edited.
			check: async (text, onPartial) => {
				if (!get(client.spellcheckSettings).enabled) return [];
				client.startSpellWorker();
				await client.whenWorkerReady();
				return get(client.spellcheckSettings).enabled ? client.checkText(text, onPartial) : [];
			},
			ignoreWord: (word) => client.ignoreWordTemporarily(word),
			addWord: (word) => client.addDictionaryWord(word),
			ignoreRule: (ruleId, label) => client.ignoreGrammarRule(ruleId, label || ruleId)
		}
	});

	setPanelPorts({
		proofreading: {
			start: () => client.startSpellWorker(),
			enabled: () => get(client.spellcheckSettings).enabled,
			ready: () => client.workerReady,
			check: (text, onSpelling) => client.checkText(text, onSpelling),
			recordIssues: (phraseId, issues) => correctionsScan.setPhraseCorrections(phraseId, issues as CorrectionIssue[]),
			ignoreWord: (word) => client.ignoreWordTemporarily(word),
			addToDictionary: (word) => void client.addDictionaryWord(word),
			ignoreRule: (ruleId, label) => void client.ignoreGrammarRule(ruleId, label),
			watch: (fn) => onChanges([client.spellWorkerStatus, client.correctionsRevision, client.spellcheckSettings], fn)
		},
		grammar: {
			enabled: () => get(client.spellcheckSettings).grammarEnabled,
			installed: () => get(client.grammarRuntime).installed,
			activate: () => client.requestGrammar(),
			watch: (fn) => onChanges([client.spellcheckSettings, client.grammarRuntime], fn)
		}
	});

	setShellPorts({
		grammar: {
			progress: derived(client.backgroundCheck, (b) => (b.running ? { phase: b.phase, done: b.done, total: b.total } : null)),
			cancel: () => client.cancelBackgroundCheck()
		}
	});

	registerSidePanelTab('corrections', () => import('../proofreading/components/CorrectionsTab.svelte'));
	setPreferencesPorts({ correctionSection: () => import('../proofreading/components/PreferencesSectionCorrection.svelte') });
	registerLazySlot('grammar-install-prompt', () => import('../proofreading/components/GrammarInstallPrompt.svelte'));
	registerLazySlot('project-file-watcher', () => import('../proofreading/components/ProjectFileWatcher.svelte'));
}
