// The signs every project knows without defining them (breaths, open or closed mouth…); a
// project's own signs may not take their codes.

export interface BuiltInSign {
	code: string;
	label: string;
	description: string;
}

export const builtInSigns: readonly BuiltInSign[] = [
	{ code: 'BO', label: 'Bouche ouverte', description: "Le personnage parle à l'écran" },
	{ code: 'BF', label: 'Bouche fermée', description: 'Le personnage ne parle pas visiblement' },
	{ code: 'inspiration', label: 'Inspiration', description: 'Le personnage inspire' },
	{ code: 'expiration', label: 'Expiration', description: 'Le personnage expire' },
	{ code: 'soupire', label: 'Soupire', description: 'Le personnage soupire' },
	{ code: 'renifle', label: 'Renifle', description: 'Le personnage renifle' },
	{ code: 'rire', label: 'Rire', description: 'Le personnage rit' },
	{ code: 'pleurs', label: 'Pleurs', description: 'Le personnage pleure' }
];

export function isBuiltInSignCode(code: string): boolean {
	return builtInSigns.some((s) => s.code === code);
}
