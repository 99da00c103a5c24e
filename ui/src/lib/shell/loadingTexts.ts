// Texts of the project loading overlay.

/** "à l'instant", "il y a 12 min", "il y a 1h 35min". */
export function relativeAge(time: number, now: number): string {
	const minutes = Math.round((now - time) / 60000);
	if (minutes < 1) return "à l'instant";
	if (minutes < 60) return `il y a ${minutes} min`;
	return `il y a ${Math.floor(minutes / 60)}h ${minutes % 60}min`;
}

export function shortDate(time: number): string {
	return new Intl.DateTimeFormat('fr-FR', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' }).format(new Date(time));
}

/** The name shown while a project opens. */
export function loadingName(name: string | undefined): string {
	const trimmed = (name ?? '').trim();
	return trimmed === '' || trimmed === '…' ? 'Projet' : trimmed;
}
