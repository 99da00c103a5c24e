// A port member the composition root (app/) must fill. Called unfilled it throws: a wiring left
// out is a fault of the build, which app/connectModules.test.ts catches through `unwiredMembers`,
// not something to tell the user.
const UNWIRED = Symbol('unwired');

type Unwired = { [UNWIRED]: string };

/** A stand-in that names the member it holds the place of. */
export function unwired<F extends (...args: never[]) => unknown>(name: string): F {
	const stand = () => {
		throw new Error(`${name}: not wired (app/ fills it)`);
	};
	(stand as unknown as Unwired)[UNWIRED] = name;
	return stand as unknown as F;
}

/** The names of the members of a ports object (and of its sections) still unfilled. */
export function unwiredMembers(ports: object): string[] {
	const out: string[] = [];
	for (const value of Object.values(ports)) {
		if (typeof value === 'function' && UNWIRED in value) out.push((value as Unwired)[UNWIRED]);
		else if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) out.push(...unwiredMembers(value));
	}
	return out;
}
