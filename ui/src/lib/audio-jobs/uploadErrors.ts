// The message shown for a failed launch: the upload command's tagged records in French.
export function launchErrorMessage(err: unknown): string {
	if (err instanceof Error) return err.message;
	if (typeof err === 'string') return err;
	if (!err || typeof err !== 'object') return 'Erreur inconnue';
	const e = err as { kind?: unknown; status?: unknown; message?: unknown };
	switch (e.kind) {
		case 'JobInProgress':
			return "Une séparation est déjà en cours pour ton compte. Annule-la avant d'en lancer une nouvelle.";
		case 'AudioTooLarge':
			return 'Fichier audio trop volumineux pour être envoyé.';
		case 'Http': {
			const status = typeof e.status === 'number' ? e.status : 0;
			if (status === 401) return 'Session expirée, reconnecte-toi.';
			if (status === 403) return 'Accès refusé.';
			if (status >= 500) return 'Service temporairement indisponible. Réessaye dans quelques instants.';
			return `Erreur serveur (${status === 0 ? 'inconnue' : status}).`;
		}
		case 'Network':
			return typeof e.message === 'string' && e.message ? `Problème réseau : ${e.message}` : 'Problème réseau.';
		default:
			return typeof e.message === 'string' && e.message ? e.message : 'Erreur inconnue';
	}
}
