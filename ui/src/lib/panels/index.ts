// The editor panels' pure functions, for the other modules and the benchmarks. Loads in Node:
// nothing here imports a component, `$app` or the window.

// Shot detection and project settings.
export { applyDetectionResult, clampThreshold } from './shotDetection/detectionResult';
export { parseStartTimecode } from './projectSettings/settingsModel';
