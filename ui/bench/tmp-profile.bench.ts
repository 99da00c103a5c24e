import { makeLargeDoc, withAdaptation } from '../src/lib/document/fixtures/builders';
import { checkDocument } from '../src/lib/document/checks';
import { applyBandCommand } from '../src/lib/document/bandCommand';
export function run() {
	const doc = withAdaptation(makeLargeDoc(5000));
	const t = (name: string, fn: () => unknown) => { for (let i=0;i<10;i++) fn(); const a = performance.now(); for (let i=0;i<20;i++) fn(); console.log(name, ((performance.now()-a)/20).toFixed(2)); };
	t('checkDocument', () => checkDocument(doc));
	const p = doc.adaptation!.versions[0].phrases[2500];
	t('apply', () => applyBandCommand(doc, { kind: 'adaptation', versionId: 'v-en' }, { kind: 'replace-cues', upserts: [{ ...p, text: 'x', segments: [{ text: 'x', startTime: p.startTime, endTime: p.endTime }] }], deleteIds: [] }));
}
