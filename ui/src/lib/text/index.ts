// Path and text helpers every interface folder may use; they import nothing.
export { pathParts, isDotName, baseName, fileNameComponent, clipFilenameFromPath, isSafeIdComponent } from './paths';
export { durationText, frenchDurationText, minutesSeconds, clockDuration, hoursMinutes } from './durations';
export { errorText, failureMessage } from './errors';
export { decimalText } from './decimals';
export { plural, propertiesSize, versionsSize } from './sizes';
export { fileSlug } from './slug';
export { MAX_NAME_BYTES, utf8Length, fitNameStem, fitFileName } from './nameBound';
