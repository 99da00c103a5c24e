// The release notes compiled into the interface, newest first. A release marked `fromBetas`
// gathers the notes of its betas ("<version>-beta.<n>").
import type { Release } from './whatsNew';

export const RELEASES: Release[] = [
	{ version: '1.10.0', date: '2026-12-15', fromBetas: true },
	{
		version: '1.10.0-beta.2',
		date: '2026-12-08',
		sections: [
			{
				type: 'feature',
				title: 'Connexion depuis votre navigateur',
				description: 'Connectez-vous à votre compte Velmaris dans votre navigateur habituel ; l’application reprend la main automatiquement.'
			},
			{ type: 'improvement', title: 'Nuancier enregistré', description: 'Vos couleurs enregistrées et récentes vous suivent d’une fenêtre à l’autre.' },
			{ type: 'fix', title: 'Reprise après un arrêt brutal', description: 'Un démarrage normal n’annonce plus à tort un arrêt inattendu.', betaOnly: true }
		]
	},
	{
		version: '1.10.0-beta.1',
		date: '2026-12-01',
		sections: [
			{
				type: 'feature',
				title: 'Premiers réglages',
				description: 'Au premier démarrage, choisissez le thème, la taille de l’interface, l’enregistrement automatique et vos dossiers.'
			},
			{
				type: 'improvement',
				title: 'Fichiers ouverts depuis le bureau',
				description: 'Plusieurs projets ouverts d’un coup sont tous ajoutés à la bibliothèque.',
				details: ['Le dernier projet de la sélection s’ouvre.', 'Les archives sont importées l’une après l’autre.']
			}
		]
	},
	{
		version: '1.9.0',
		date: '2026-10-20',
		sections: [
			{ type: 'feature', title: 'Thème Lumira', description: 'Une édition argent du thème sombre.' },
			{ type: 'fix', title: 'Zoom de l’interface', description: 'Les menus et les curseurs restent à leur place à toutes les tailles d’interface.' }
		]
	}
];
