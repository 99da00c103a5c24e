import { describe, expect, it } from 'vitest';
import { redactText } from './analyticsRedact';

describe('redactText', () => {
	it.each([
		['Authorization: Bearer abc.DEF-12=', 'Authorization: Bearer ***'],
		['jwt eyJhbGciOiJIUzI1NiJ9.payload', 'jwt ***jwt***'],
		['GET /x?token=abc&b=1 access_token=zz', 'GET /x?token=***&b=1 access_token=***'],
		['?code=123&state=s', '?code=***&state=s'],
		['velmaris://join/INVITE42 ok', 'velmaris://join/*** ok'],
		['mail jean.dupont@studio.fr', 'mail j***@studio.fr'],
		['open /home/alice/Projets/Épisode 12/final.rezeru', 'open ~/… 12/…'],
		['échec de lecture "/home/alice/Projets/Secret.rezeru"', 'échec de lecture "~/…"'],
		['C:\\Users\\bob\\Docs\\Film.rezeru', '~/…'],
		['file:///home/carol/a.rezeru', 'file://~/…'],
		['%2Fhome%2Fdan%2FSecret.rezeru', '~/…'],
		['failed to open file "/mnt/media/Film Secret.mov": No such file', 'failed to open file "/mnt/media/…": No such file'],
		['at /mnt/disk/Projets/Saison2.rezeru:12', 'at /mnt/disk/Projets/…:12']
	])('%s', (input, expected) => {
		expect(redactText(input)).toBe(expected);
	});
});
