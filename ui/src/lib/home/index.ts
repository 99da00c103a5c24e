// The home page's pure operations; loads without a window.
//
// Where things are: the page `components/HomePage.svelte` with `HomeHeader` and `HomeDialogs` over
// `homeDialogs.svelte.ts`, the card and series menus `homeMenus.ts`, the work started on showing
// `homeStart.ts`; listing and counts `listing.ts`, series `seriesModel.ts`, `seriesService.ts`,
// `seriesSync.ts`, creation `creation.ts`, selection and drag `selection.ts`, `cardDrag.ts`,
// thumbnails `thumbnails.ts`, the first window's worth `firstBatch.ts`, work after the first painted
// frame `afterPaint.ts`, `background.ts`; what it reads of the modules below `ports.ts`.
export {
	isValidSeries,
	isSafeSeriesId,
	normalizedName,
	seriesKey,
	documentSeriesKey,
	mergeSeriesIntoProject,
	mergeProjectIntoSeries,
	remapProjectIds,
	seriesFromProject,
	applySeriesToProject,
	SERIES_VERSION,
	type Series
} from './seriesModel';
export {
	buildHomeListing,
	orderHomeItems,
	homeCounts,
	pageListing,
	headerCount,
	formatLastOpened,
	type HomeItem,
	type HomeRow,
	type ViewValues
} from './listing';
