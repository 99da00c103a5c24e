// The dubbing module's pure helpers, loadable outside the page (Node scripts, benchmarks).
export { encodeTakeWav } from './recording/wav';
export { splitContinuousTake } from './recording/split';
export { buildDubExportJobs } from './export/jobs';
export { estimateDubVideoKbps } from './export/estimates';
