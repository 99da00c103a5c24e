// The bearer token, the device id and the user's name in the encrypted vault. Only the main
// window opens the vault ("owner"); any other window reaches it by asking the owner over the
// window events "vault:request" / "vault:response". Each read or write of the token also hands
// it to the back end's media relay, which keeps it in memory only. The token itself is never
// logged: only its length.
import { emit, invoke, listen, type UnlistenFn } from '../ipc';
import { desktopFs, type FileSystem } from '../desktop/fs';
import { appDataDir } from '../desktop/paths';
import { Vault, getVaultPassword } from '../desktop/vault';
import { errorText } from '../text';

const TAG = '[vault]';
const VAULT_FILE = 'vault.hold';
const VAULT_CLIENT = 'velmaris';
const REQUEST_EVENT = 'vault:request';
const RESPONSE_EVENT = 'vault:response';
const BRIDGE_BUDGET_MS = 60_000;
const ATTEMPT_MS = 1_500;

export type VaultOp = 'getBearerToken' | 'storeBearerToken' | 'deleteBearerToken' | 'getOrCreateDeviceId' | 'storeUserName' | 'getStoredUserName';
/** Writes whose failure the requesting side must see (a failure is never answered as success). */
const FAILING_OPS: ReadonlySet<VaultOp> = new Set(['storeBearerToken', 'deleteBearerToken']);

export interface VaultRecords {
	get(key: string): Promise<string | null>;
	insert(key: string, value: string): Promise<void>;
	remove(key: string): Promise<void>;
}
export interface OpenedVault {
	loadClient(name: string): Promise<VaultRecords>;
	createClient(name: string): Promise<VaultRecords>;
	save(): Promise<void>;
	unload?(): Promise<void>;
}

export interface TokenVaultDeps {
	isOwnerWindow(): boolean;
	password(): Promise<string>;
	openVault(path: string, password: string): Promise<OpenedVault>;
	appDataDir(): Promise<string>;
	fs: FileSystem;
	setRelayAuth(token: string | null): Promise<void>;
	emit(event: string, payload: unknown): Promise<void>;
	listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
	randomUUID(): string;
	sleep(ms: number): Promise<void>;
	now(): number;
	setTimer(fn: () => void, ms: number): unknown;
	clearTimer(handle: unknown): void;
}

function defaultDeps(): TokenVaultDeps {
	return {
		isOwnerWindow: () => typeof window !== 'undefined' && !window.location.pathname.startsWith('/splashscreen'),
		password: getVaultPassword,
		openVault: (path, password) => Vault.load(path, password),
		appDataDir,
		fs: desktopFs,
		setRelayAuth: async (token) => {
			await invoke('audio_cloud_set_auth', { token });
		},
		emit,
		listen: (event, handler) => listen(event, (e) => handler(e.payload as never)),
		randomUUID: () => crypto.randomUUID(),
		sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
		now: () => Date.now(),
		setTimer: (fn, ms) => setTimeout(fn, ms),
		clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>)
	};
}
let deps = defaultDeps();

// --- owner side -----------------------------------------------------------------------------

let opened: Promise<OpenedVault> | null = null;
let client: VaultRecords | null = null;
let chain: Promise<unknown> = Promise.resolve();

async function snapshotPath(): Promise<string> {
	return `${await deps.appDataDir()}/${VAULT_FILE}`;
}

/** Step 1: the opened vault, memoised; a failure forgets the memo. */
function openVault(): Promise<OpenedVault> {
	if (!opened) {
		opened = (async () => {
			try {
				const v = await deps.openVault(await snapshotPath(), await deps.password());
				console.info(`${TAG} Vault chargé avec succès.`);
				return v;
			} catch (err) {
				console.error(`${TAG} Échec du chargement du vault :`, err);
				throw err;
			}
		})();
		opened.catch(() => {
			opened = null;
		});
	}
	return opened;
}

async function healthy(c: VaultRecords): Promise<boolean> {
	for (let attempt = 1; attempt <= 2; attempt++) {
		try {
			await c.get('__health__');
			return true;
		} catch (err) {
			console.warn(`${TAG} Health-check échoué (tentative ${attempt}/2) :`, err);
			if (attempt === 1) await deps.sleep(50);
		}
	}
	return false;
}

async function createClient(v: OpenedVault): Promise<VaultRecords> {
	const c = await v.createClient(VAULT_CLIENT);
	await v.save();
	console.info(`${TAG} Nouveau client créé et persisté.`);
	return c;
}

/** Step 2: load the client and check it, or make it anew. */
async function loadOrCreateClient(v: OpenedVault): Promise<VaultRecords> {
	let c: VaultRecords;
	try {
		c = await v.loadClient(VAULT_CLIENT);
		console.info(`${TAG} Client chargé depuis le vault.`);
	} catch {
		console.info(`${TAG} Client introuvable, création.`);
		return createClient(v);
	}
	if (await healthy(c)) return c;
	console.warn(`${TAG} Client inutilisable, recréation.`);
	return createClient(v);
}

async function setAside(): Promise<void> {
	try {
		const path = await snapshotPath();
		if (!(await deps.fs.exists(path))) return;
		const target = `${path}.corrupt-${deps.randomUUID().slice(0, 8)}`;
		await deps.fs.rename(path, target);
		console.warn(`${TAG} Vault corrompu sauvegardé puis mis de côté :`, target);
	} catch (err) {
		console.error(`${TAG} Mise de côté du vault impossible :`, err);
	}
}

/** Steps 1 to 3: the client, recovering an unreadable vault by setting it aside. */
async function getClient(): Promise<{ vault: OpenedVault; client: VaultRecords }> {
	try {
		const v = await openVault();
		if (!client) client = await loadOrCreateClient(v);
		return { vault: v, client };
	} catch (err) {
		console.error(`${TAG} Récupération impossible, backup du vault et reset :`, err);
		const previous = opened;
		opened = null;
		client = null;
		if (previous) {
			const v = await previous.catch(() => null);
			await v?.unload?.().catch(() => {});
		}
		await setAside();
		const v = await openVault();
		client = await loadOrCreateClient(v);
		return { vault: v, client };
	}
}

/** Runs owner operations one after another; a failure does not break the chain. */
function serial<T>(op: () => Promise<T>): Promise<T> {
	const run = chain.then(op, op);
	chain = run.catch(() => {});
	return run;
}

const ownerOps = {
	storeBearerToken: (token: string) =>
		serial(async () => {
			try {
				console.info(`${TAG} storeBearerToken appelé (token length: ${token.length} )`);
				await openVault();
				const { vault, client: c } = await getClient();
				await c.insert('bearer-token', token);
				console.info(`${TAG} Token inséré dans le store, sauvegarde...`);
				await vault.save();
				await deps.setRelayAuth(token);
				console.info(`${TAG} Vault sauvegardé avec succès.`);
			} catch (err) {
				console.error(`${TAG} Erreur dans storeBearerToken :`, errorText(err));
				throw err;
			}
		}),
	getBearerTokenStrict: () =>
		serial(async () => {
			const { client: c } = await getClient();
			const value = await c.get('bearer-token');
			const token = value ? value : null;
			await deps.setRelayAuth(token);
			return token;
		}),
	async getBearerToken(): Promise<string | null> {
		console.debug(`${TAG} getBearerToken appelé.`);
		try {
			const token = await ownerOps.getBearerTokenStrict();
			console.info(token ? `${TAG} Token récupéré.` : `${TAG} Aucun token trouvé dans le store.`);
			return token;
		} catch (err) {
			console.error(`${TAG} Erreur dans getBearerToken :`, errorText(err));
			return null;
		}
	},
	deleteBearerToken: () =>
		serial(async () => {
			try {
				await deps.setRelayAuth(null);
				console.info(`${TAG} deleteBearerToken appelé.`);
				await openVault();
				const { vault, client: c } = await getClient();
				await c.remove('bearer-token');
				await c.remove('user-name').catch(() => {});
				await vault.save();
				console.info(`${TAG} Token supprimé et vault sauvegardé.`);
			} catch (err) {
				// Raised, so that a sign-out that left the token on disk is not taken for one that did not.
				console.warn(`${TAG} Erreur dans deleteBearerToken (token peut-être absent) :`, errorText(err));
				throw err;
			}
		}),
	getOrCreateDeviceId: () =>
		serial(async () => {
			try {
				await openVault();
				const { vault, client: c } = await getClient();
				const stored = await c.get('device-id');
				if (stored) return stored;
				const id = deps.randomUUID();
				await c.insert('device-id', id);
				await vault.save();
				return id;
			} catch (err) {
				console.warn(`${TAG} Persistance deviceId impossible, fallback session :`, errorText(err));
				return deps.randomUUID();
			}
		}),
	storeUserName: (name: string) =>
		serial(async () => {
			try {
				await openVault();
				const { vault, client: c } = await getClient();
				await c.insert('user-name', name);
				await vault.save();
			} catch (err) {
				console.warn(`${TAG} Erreur dans storeUserName :`, errorText(err));
			}
		}),
	getStoredUserName: () =>
		serial(async () => {
			try {
				const { client: c } = await getClient();
				const name = await c.get('user-name');
				return name ? name : null;
			} catch {
				return null;
			}
		})
};

// --- bridge ------------------------------------------------------------------------------------

interface VaultRequest {
	id: string;
	op: VaultOp;
	args: unknown[];
}
type VaultResponse = { id: string; ok: true; value: unknown } | { id: string; ok: false; error: string };

let ownerStop: UnlistenFn | null = null;

export async function initVaultOwner(): Promise<void> {
	if (!deps.isOwnerWindow() || ownerStop) return;
	const table: Record<VaultOp, (...args: never[]) => Promise<unknown>> = {
		getBearerToken: ownerOps.getBearerToken,
		storeBearerToken: ownerOps.storeBearerToken,
		deleteBearerToken: ownerOps.deleteBearerToken,
		getOrCreateDeviceId: ownerOps.getOrCreateDeviceId,
		storeUserName: ownerOps.storeUserName,
		getStoredUserName: ownerOps.getStoredUserName
	};
	ownerStop = await deps.listen<VaultRequest>(REQUEST_EVENT, (req) => {
		if (!req || typeof req.id !== 'string') return;
		const run = Object.prototype.hasOwnProperty.call(table, req.op) ? table[req.op] : null;
		const answer = async (): Promise<VaultResponse> => {
			if (!run) return { id: req.id, ok: false, error: `Unknown vault op: ${req.op}` };
			try {
				const value = await (run as (...a: unknown[]) => Promise<unknown>)(...(Array.isArray(req.args) ? req.args : []));
				return { id: req.id, ok: true, value: value ?? null };
			} catch (err) {
				return { id: req.id, ok: false, error: errorText(err) };
			}
		};
		void answer().then((res) => deps.emit(RESPONSE_EVENT, res).catch(() => {}));
	});
}

/** Asks the owner window; retries unanswered attempts within the 60-second budget. */
export async function bridge<T>(op: VaultOp, args: unknown[] = []): Promise<T | undefined> {
	const deadline = deps.now() + BRIDGE_BUDGET_MS;
	let attempts = 0;
	while (deps.now() < deadline || attempts === 0) {
		attempts++;
		const outcome = await new Promise<{ answered: true; res: VaultResponse } | { answered: false }>((resolve) => {
			const id = deps.randomUUID();
			let timer: unknown = null;
			let stop: UnlistenFn | null = null;
			let done = false;
			const finish = (v: { answered: true; res: VaultResponse } | { answered: false }) => {
				if (done) return;
				done = true;
				if (timer !== null) deps.clearTimer(timer);
				stop?.();
				resolve(v);
			};
			deps
				.listen<VaultResponse>(RESPONSE_EVENT, (res) => {
					if (res && res.id === id) finish({ answered: true, res });
				})
				.then(async (unlisten) => {
					stop = unlisten;
					if (done) return unlisten();
					timer = deps.setTimer(() => finish({ answered: false }), ATTEMPT_MS);
					await deps.emit(REQUEST_EVENT, { id, op, args });
				})
				.catch(() => finish({ answered: false }));
		});
		if (!outcome.answered) continue;
		const { res } = outcome;
		if (res.ok) return res.value as T;
		console.warn('[vault-bridge] owner reported error for', op, res.error);
		if (FAILING_OPS.has(op)) throw new Error(res.error);
		return undefined;
	}
	throw new Error(`[vault-bridge] owner window did not answer "${op}" after ${attempts} attempts (${BRIDGE_BUDGET_MS / 1000}s)`);
}

// --- the module every window uses ----------------------------------------------------------

const owner = () => deps.isOwnerWindow();

export async function storeBearerToken(token: string): Promise<void> {
	if (owner()) return ownerOps.storeBearerToken(token);
	await bridge('storeBearerToken', [token]);
}

export async function getBearerToken(): Promise<string | null> {
	if (owner()) return ownerOps.getBearerToken();
	try {
		return (await bridge<string | null>('getBearerToken')) ?? null;
	} catch {
		return null;
	}
}

export async function getBearerTokenStrict(): Promise<string | null> {
	if (owner()) return ownerOps.getBearerTokenStrict();
	return (await bridge<string | null>('getBearerToken')) ?? null;
}

export async function deleteBearerToken(): Promise<void> {
	if (owner()) return ownerOps.deleteBearerToken();
	await bridge('deleteBearerToken');
}

export async function getOrCreateDeviceId(): Promise<string> {
	if (owner()) return ownerOps.getOrCreateDeviceId();
	const id = await bridge<string>('getOrCreateDeviceId');
	return id ? id : deps.randomUUID();
}

export async function storeUserName(name: string): Promise<void> {
	if (owner()) return ownerOps.storeUserName(name);
	await bridge('storeUserName', [name]);
}

export async function getStoredUserName(): Promise<string | null> {
	if (owner()) return ownerOps.getStoredUserName();
	try {
		return (await bridge<string | null>('getStoredUserName')) ?? null;
	} catch {
		return null;
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Hands the module other services than its own (outside services, clocks, neighbours' fakes). */
	setDeps(next: Partial<TokenVaultDeps>): void {
		deps = { ...deps, ...next };
	},
	/** Back to a window that has not opened the vault yet. */
	reset(): void {
		ownerStop?.();
		ownerStop = null;
		opened = null;
		client = null;
		chain = Promise.resolve();
		deps = defaultDeps();
	}
};
