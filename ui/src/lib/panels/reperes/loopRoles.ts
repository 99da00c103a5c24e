// The roles a loop keeps for export. A loop stores the kept role ids, an empty list meaning every
// role present in it; ids of roles no longer present in the loop count for nothing.

type Ids = readonly string[] | null | undefined;

/** The stored ids that name present roles. */
function storedPresent(roleIds: Ids, presentRoleIds: readonly string[]): string[] {
	const present = new Set(presentRoleIds);
	return (roleIds ?? []).filter((id) => present.has(id));
}

/** The present roles the loop keeps. */
function keptRoles(roleIds: Ids, presentRoleIds: readonly string[]): readonly string[] {
	const stored = storedPresent(roleIds, presentRoleIds);
	return stored.length > 0 ? stored : presentRoleIds;
}

/**
 * The stored list once a present role's box is ticked or unticked. Unticking the last role kept
 * is refused (the list comes back as it was): an empty list would mean every role again.
 */
export function toggleLoopRole(roleIds: Ids, presentRoleIds: readonly string[], roleId: string, ticked: boolean): string[] {
	const kept = new Set(keptRoles(roleIds, presentRoleIds));
	if (ticked) kept.add(roleId);
	else kept.delete(roleId);
	if (kept.size === 0) return [...(roleIds ?? [])];
	if (presentRoleIds.every((id) => kept.has(id))) return [];
	// In the order of the present roles, so the same choice always stores the same list.
	return presentRoleIds.filter((id) => kept.has(id));
}

/** A present role's box is ticked when the loop keeps every role or lists this one. */
export function loopKeepsRole(roleIds: Ids, presentRoleIds: readonly string[], roleId: string): boolean {
	const stored = storedPresent(roleIds, presentRoleIds);
	return stored.length === 0 || stored.includes(roleId);
}

/** The box of the one role a loop still keeps cannot be unticked. */
export function lastKeptRole(roleIds: Ids, presentRoleIds: readonly string[], roleId: string): boolean {
	const kept = keptRoles(roleIds, presentRoleIds);
	return kept.length === 1 && kept[0] === roleId;
}
