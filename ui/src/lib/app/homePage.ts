// The home page's wiring, imported for its effect by the home route: the home's series sync into
// the editor's project loader. The home page reads the modules under it directly (home/ports.ts).
import { attachSeriesOnOpen, abortSeriesAttach } from '../home/seriesSync';
import { setEditorPorts } from '../editor/ports';

/** The series part of an opening: attach before the document is installed, abort if dropped. */
export const seriesOnOpen = {
	prepare: async (doc: Parameters<typeof attachSeriesOnOpen>[1]) => {
		const id = doc.metadata.id;
		await attachSeriesOnOpen(id, doc);
		return () => abortSeriesAttach(id);
	},
	isSeriesProject: (doc: Parameters<typeof attachSeriesOnOpen>[1]) => typeof doc.metadata.seriesId === 'string' && doc.metadata.seriesId !== ''
};

/** Idempotent: the same functions are plugged in again. */
export function connectHomeModules(): void {
	setEditorPorts({ series: seriesOnOpen });
}

connectHomeModules();
