// Measures band text with the deterministic measurer for the tests of one file, and puts the
// canvas measurer back after each.
import { afterEach, beforeEach } from 'vitest';
import { clearMetricsCaches, createCanvasMeasurer, createFixedMeasurer, testing as metricsTesting } from '../metrics';

export function useFixedMeasurer(ratio = 0.5): void {
	beforeEach(() => {
		metricsTesting.setTextMeasurer(createFixedMeasurer(ratio));
		clearMetricsCaches();
	});
	afterEach(() => {
		metricsTesting.setTextMeasurer(createCanvasMeasurer());
		clearMetricsCaches();
	});
}
