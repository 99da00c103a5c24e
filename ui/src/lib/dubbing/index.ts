// The dubbing module's pure entry points, loadable in Node (no component, no window).
export { buildDubExportJobs } from './export/jobs';
export { estimateDubVideoKbps } from './export/estimates';
