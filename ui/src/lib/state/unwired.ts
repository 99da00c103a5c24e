// A port member that the composition root must fill: calling it before app/ has plugged the real
// module in is a wiring fault, never a state the user should see explained. `unwiredMembers`
// lets the wiring's test list what is still left out.
const UNWIRED = Symbol('unwired');

type Unwired = ((...args: never[]) => never) & { [UNWIRED]: string };

/** A stand-in that throws, naming the member, until the wiring replaces it. */
export function unwired<F extends (...args: never[]) => unknown>(member: string): F {
	const stand = (() => {
		throw new Error(`${member}: not wired (app/ fills it)`);
	}) as unknown as Unwired;
	stand[UNWIRED] = member;
	return stand as unknown as F;
}

/** The members of a port object (one level of groups deep) still holding their stand-in. */
export function unwiredMembers(ports: object): string[] {
	const out: string[] = [];
	const visit = (value: unknown, depth: number) => {
		if (typeof value === 'function' && UNWIRED in value) out.push((value as Unwired)[UNWIRED]);
		else if (depth < 2 && value && typeof value === 'object') for (const child of Object.values(value)) visit(child, depth + 1);
	};
	visit(ports, 0);
	return out;
}
