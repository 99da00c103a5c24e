// The document's fonts, awaited before a band is painted so its text is measured and drawn with
// them, not with the fallback.
let fontsReady = (): Promise<unknown> => (typeof document !== 'undefined' && document.fonts ? document.fonts.ready : Promise.resolve());

/** Waits for the fonts, a failure ignored. */
export async function fontsSettled(): Promise<void> {
	try {
		await fontsReady();
	} catch {
		// painted with the fallback fonts
	}
}

const pageFonts = fontsReady;
/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Another wait for the fonts, until `reset`. */
	replaceFontsReady(next: () => Promise<unknown>): void {
		fontsReady = next;
	},
	reset(): void {
		fontsReady = pageFonts;
	}
};
