// The first-run onboarding's steps and texts.
export type OnboardingMode = 'full' | 'consent-only';
export type OnboardingStep = 'welcome' | 'accessibility' | 'startup' | 'folders' | 'analytics';
export type ConsentAnswer = 'granted' | 'denied';

export const ONBOARDING_VERSION = 1;

export const STEPS: Record<OnboardingMode, OnboardingStep[]> = {
	full: ['welcome', 'accessibility', 'startup', 'folders', 'analytics'],
	'consent-only': ['analytics']
};

export const STEP_TEXTS: Record<OnboardingStep, { title: string; description: string }> = {
	welcome: {
		title: 'Bienvenue dans Velmaris',
		description: 'Quatre réglages rapides pour démarrer. Tout reste modifiable dans les Préférences.'
	},
	accessibility: {
		title: 'À votre taille',
		description: "L'effet est appliqué immédiatement : choisissez ce qui est confortable à l'écran."
	},
	startup: {
		title: 'Au démarrage',
		description: 'Reprenez là où vous étiez, et laissez Velmaris enregistrer pour vous.'
	},
	folders: {
		title: 'Vos dossiers',
		description: "Facultatif : sans choix de votre part, tout reste dans le dossier de l'application."
	},
	analytics: {
		title: 'Vos données',
		description: "Avec votre accord, Velmaris partage des données d'usage anonymes."
	}
};

export const WELCOME_PLAN = [
	['02', 'Votre confort visuel'],
	['03', 'Le démarrage et la sauvegarde'],
	['04', 'Vos dossiers de travail'],
	['05', "Vos données d'usage"]
] as const;

export const MOTION_CHOICES = [
	{ id: 'auto', label: 'Auto', meta: 'système' },
	{ id: 'on', label: 'Réduites', meta: 'essentiel' },
	{ id: 'off', label: 'Complètes', meta: 'tout' }
] as const;

export const SHARED = ['Fonctionnalités utilisées', 'Erreurs rencontrées', 'Mesures de performance', "Un identifiant d'appareil aléatoire"];
export const NEVER_SHARED = ['Le texte de vos répliques', 'Vos fichiers médias', 'Les noms de vos projets', 'Votre identité et votre adresse IP'];

export function eyebrow(mode: OnboardingMode, index: number): string {
	return mode === 'full' ? `Premiers réglages · ${index + 1}/${STEPS.full.length}` : 'Nouveauté';
}
