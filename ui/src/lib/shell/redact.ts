// Console lines are copied to the application log; secrets and personal data are masked first,
// the same way the back end masks its own lines.

const SECRET_KEYS = 'token|ott|access_token|x-amz-signature|x-amz-credential|x-amz-security-token';

/** Masks bearer tokens, JWTs, credential query values, join tokens and e-mail local parts. */
export function redactLogLine(line: string): string {
	return line
		.replace(/Bearer\s+[A-Za-z0-9._~+/-]+=*/gi, 'Bearer ***')
		.replace(/eyJ[A-Za-z0-9._-]{10,}/g, '***jwt***')
		.replace(new RegExp(`(^|[^A-Za-z0-9_])(${SECRET_KEYS})=[^&\\s]*`, 'gi'), '$1$2=***')
		.replace(/([?&]code=)[^&\s]*/gi, '$1***')
		.replace(/(velmaris:\/\/join\/)[^/?#&\s"']+/gi, '$1***')
		.replace(/([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*@([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)/g, '$1***@$2');
}

function formatValue(value: unknown): string {
	if (typeof value === 'string') return value;
	if (value instanceof Error) return value.stack || value.message;
	try {
		const text = JSON.stringify(value);
		return text === undefined ? String(value) : text;
	} catch {
		return '[objet non sérialisable]';
	}
}

/** The console arguments as one log line: joined by single spaces. */
export function formatConsoleArgs(args: unknown[]): string {
	return args.map(formatValue).join(' ');
}
