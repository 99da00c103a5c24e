// The spelling worker: loads the French Hunspell dictionary served with the interface, then
// answers "check" requests (a batch of texts each) with the words it does not accept.
import nspell from 'nspell';
import { memoSpeller, spellingIssues, type Speller } from './spellCore';
import type { FromWorker, ToWorker } from './types';

const AFF = '/dictionaries/fr/fr.aff';
const DIC = '/dictionaries/fr/fr.dic';

const post = (message: FromWorker) => (self as unknown as { postMessage(m: FromWorker): void }).postMessage(message);

async function fetchText(url: string): Promise<string> {
	const response = await fetch(url);
	if (!response.ok) throw new Error(`${url} → HTTP ${response.status}`);
	return response.text();
}

let speller: Speller | null = null;
const loading = Promise.all([fetchText(AFF), fetchText(DIC)])
	.then(([aff, dic]) => {
		speller = memoSpeller(nspell(aff, dic));
		post({ type: 'ready' });
	})
	.catch((err) => {
		post({ type: 'error', message: `Échec du chargement du dictionnaire FR: ${err instanceof Error ? err.message : String(err)}` });
	});

self.onmessage = (event: MessageEvent<ToWorker>) => {
	const message = event.data;
	if (!message || message.type !== 'check') return;
	void loading.then(() => {
		try {
			const checker = speller;
			if (!checker) throw new Error('dictionnaire indisponible');
			const known = new Set(message.known ?? []);
			const texts = Array.isArray(message.texts) ? message.texts : [];
			post({ type: 'result', id: message.id, issues: texts.map((text) => spellingIssues(String(text ?? ''), known, checker)) });
		} catch (err) {
			post({ type: 'result', id: message.id, error: err instanceof Error ? err.message : String(err) });
		}
	});
};
