import { describe, expect, it } from 'vitest';
import { formatConsoleArgs, redactLogLine } from './redact';

describe('redactLogLine', () => {
	it.each([
		['Authorization: Bearer abc.DEF-123_~+/==', 'Authorization: Bearer ***'],
		['jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig', 'jwt ***jwt***'],
		['eyJshort', 'eyJshort'],
		['https://s3/x?X-Amz-Signature=abcd&X-Amz-Credential=k%2F1 next', 'https://s3/x?X-Amz-Signature=***&X-Amz-Credential=*** next'],
		['token=secret&a=1', 'token=***&a=1'],
		['mytoken=keep', 'mytoken=keep'],
		['cb?code=XYZ&state=1', 'cb?code=***&state=1'],
		['ott=1 access_token=2', 'ott=*** access_token=***'],
		['open velmaris://join/AbC123?x=1', 'open velmaris://join/***?x=1'],
		['mail jean.dupont@example.fr sent', 'mail j***@example.fr sent']
	])('%s', (input, expected) => {
		expect(redactLogLine(input)).toBe(expected);
	});
});

describe('formatConsoleArgs', () => {
	it('joins strings, JSON, errors and unserialisable values', () => {
		const circular: Record<string, unknown> = {};
		circular.self = circular;
		const err = new Error('boom');
		err.stack = 'Error: boom\n  at x';
		expect(formatConsoleArgs(['[tag]', { a: 1 }, 2, err, circular])).toBe(
			'[tag] {"a":1} 2 Error: boom\n  at x [objet non sérialisable]'
		);
	});
});
