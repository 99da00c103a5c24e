// The dubbing module's pure helpers, loadable outside the page (Node scripts, benchmarks).
//
// Where things are: `recording/` (state `state.ts`, capture `micRecorder.ts`, take runs `takeRun.ts`,
// saving `saveTake.ts`, take files `takeFiles.ts`, `takeSamples.ts`, recovery `takeRecovery.ts`,
// trash `takeTrash.ts`, the take cache, write errors `writeErrors.ts`, the pending
// guard `pendingGuard.ts`); `workspace/` (`DubbingWorkspace.svelte`, keys `shortcuts.ts`, the lane
// `lane.ts`, playback `playback.ts`); `panels/` (role box, queue, takes, microphone); `export/` (jobs
// `jobs.ts`, runner `runner.ts`, missing takes `missingTakes.ts`, the dialog and overlay).
export { encodeTakeWav } from './recording/wav';
export { splitContinuousTake } from './recording/split';
export { buildDubExportJobs } from './export/jobs';
export { estimateDubVideoKbps } from './export/estimates';
