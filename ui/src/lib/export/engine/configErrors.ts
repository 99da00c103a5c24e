// The back end's reader refuses a band export's configuration with the JSON reader's English
// text ("invalid value: integer `-1920`, expected u32"). That text goes to the log; the user reads
// a French one that says what was wrong with which value.

const READER = /invalid args `config` for command `start_video_export`: (.*)$/s;

const TYPES: Record<string, string> = {
	u8: 'un entier de 0 à 255',
	u32: 'un entier de 0 à 4 294 967 295',
	i32: 'un entier de −2 147 483 648 à 2 147 483 647',
	f64: 'un nombre',
	bool: 'un booléen',
	string: 'un texte'
};

const expected = (type: string) => TYPES[type] ?? type;

function detail(reason: string): string {
	let m = /^missing field `([^`]+)`/.exec(reason);
	if (m) return `la clé « ${m[1]} » manque`;
	m = /^invalid value: integer `([^`]+)`, expected (\w+)/.exec(reason);
	if (m) return `la valeur ${m[1]} n'est pas ${expected(m[2])}`;
	m = /^invalid type: (.+?), expected (\w+)/.exec(reason);
	if (m) return `une valeur de mauvais type (${m[1]}) est donnée là où il faut ${expected(m[2])}`;
	// Any other reason (the reader may already name the key in French) is shown as it comes.
	return reason.replace(/\.$/, '');
}

/** The French error of a configuration the back end's reader refused, or null for any other failure. */
export function configReaderError(err: unknown): Error | null {
	const text = typeof err === 'string' ? err : err instanceof Error ? err.message : '';
	const m = READER.exec(text);
	if (!m) return null;
	return new Error(`La configuration de l'export vidéo est invalide : ${detail(m[1].trim())}.`);
}
