// One entry for every document export: the editor's entry points name a format and hand the
// project and options; the matching writer runs.
import type { ProjectDocument } from '../../document/types';
import { exportCachets, exportRepliques } from './actorsPdf';
import type { ScopeOptions, WriterResult } from './common';
import { exportPdf } from './croisillePdf';
import { exportDetx } from './detx';
import { exportRtf } from './rtf';
import { exportAss, exportSrt } from './subtitles';

export type DocumentKind = 'cachets' | 'repliques' | 'detx' | 'rtf' | 'pdf' | 'ass' | 'srt';

export type DocumentOptions = ScopeOptions & { rolePrefix?: boolean; split?: string };

export function writeDocument(kind: DocumentKind, project: ProjectDocument, options: DocumentOptions | null): Promise<WriterResult> {
	const o = options ?? {};
	switch (kind) {
		case 'cachets':
			return exportCachets(project);
		case 'repliques':
			return exportRepliques(project, { split: o.split });
		case 'detx':
			return exportDetx(project);
		case 'rtf':
			return exportRtf(project, o);
		case 'pdf':
			return exportPdf(project, o);
		case 'ass':
			return exportAss(project, o);
		case 'srt':
			return exportSrt(project, o);
	}
}
