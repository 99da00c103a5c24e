// The export settings and presets: stores, operations and the pure rules behind them.
export * from './range';
export * from './settingsModel';
export * from './exportSettings';
export * from './presets';
export * from './presetView';
export { createWriterLoop, type WriterLoop } from './writerLoop';
