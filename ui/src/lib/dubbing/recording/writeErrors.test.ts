// A failed take write is told by its cause, in French, whatever words the system used.
import { describe, expect, it } from 'vitest';
import { ACCESS_DENIED_TEXT, DISK_FULL_TEXT, READ_ONLY_TEXT, takeWriteErrorText, WRITE_FAILED_TEXT } from './writeErrors';

describe('the message of a failed take write', () => {
	it.each([
		['a full disk', 'write take: No space left on device (os error 28)', DISK_FULL_TEXT],
		['a full disk in another language', 'write take: Aucun espace disponible sur le périphérique (os error 28)', DISK_FULL_TEXT],
		['a quota reached', new Error('write take: Disk quota exceeded (os error 122)'), DISK_FULL_TEXT],
		['a read-only disk', 'create t1.wav.part: Read-only file system (os error 30)', READ_ONLY_TEXT],
		['a refused folder', 'create t1.wav.part: Permission denied (os error 13)', ACCESS_DENIED_TEXT],
		['any other failure', 'rename take: Input/output error (os error 5)', WRITE_FAILED_TEXT],
		['a failure without a system number', 'en-tête de prise illisible: no header line', WRITE_FAILED_TEXT]
	])('%s', (_name, err, text) => {
		expect(takeWriteErrorText(err)).toBe(text);
	});

	it('names the disk, never the microphone', () => {
		expect(DISK_FULL_TEXT.startsWith('Disque plein : la prise n\'a pas pu être enregistrée')).toBe(true);
		for (const t of [DISK_FULL_TEXT, READ_ONLY_TEXT, ACCESS_DENIED_TEXT, WRITE_FAILED_TEXT]) expect(t).not.toMatch(/micro|Mac/i);
	});
});
