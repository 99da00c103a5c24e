// Byte sizes and plurals of the dialogs' and panels' lists.

export const plural = (n: number, word: string, many = `${word}s`) => (n >= 2 ? many : word);

/** Sizes of the properties and settings dialogs: o, Ko with one decimal, Mo with two. */
export function propertiesSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} o`;
	if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} Ko`;
	return `${(bytes / 1_048_576).toFixed(2)} Mo`;
}

/** Sizes of the versions and backups lists, in English units. */
export function versionsSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} B`;
	if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
	return `${(bytes / 1_048_576).toFixed(1)} MB`;
}
