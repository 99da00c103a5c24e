// The home page's pure operations; loads without a window.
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
