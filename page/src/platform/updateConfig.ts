import { nativeCommands } from './nativeCommands'
import { failed, type CommandResult } from './commandResult'
import type { QuonConfig } from './records'
import { errorText } from './errorText'
import { forgetDataServiceAccess } from './dataService'
import { serialQueue } from '../shared/async/serialQueue'

/** Keys set to undefined are removed from the stored record; null is stored as null. */
export type ConfigPatch = { [K in keyof QuonConfig]?: QuonConfig[K] | undefined }

const updates = serialQueue()

export function mergeConfig(current: QuonConfig, patch: ConfigPatch): QuonConfig {
  const merged: Record<string, unknown> = { ...current }
  for (const key of Object.keys(patch) as (keyof ConfigPatch)[]) {
    const value = patch[key]
    if (value === undefined) delete merged[key]
    else merged[key] = value
  }
  return merged as QuonConfig
}

/** Load, merge and save, one update at a time, so two quick changes never overwrite each other's keys. */
export function updateConfig(
  patch: ConfigPatch | ((current: QuonConfig) => ConfigPatch),
): Promise<CommandResult<null>> {
  return updates(async () => {
    const loaded = await nativeCommands.loadConfig()
    if (loaded.status === 'error') {
      return failed(`updateConfig 读配置失败，未写入：${errorText(loaded.error)}`)
    }
    const changes = typeof patch === 'function' ? patch(loaded.data) : patch
    // A request meanwhile may have read the old address: forgotten before and after the save.
    forgetDataServiceAccess()
    try {
      return await nativeCommands.saveConfig(mergeConfig(loaded.data, changes))
    } finally {
      forgetDataServiceAccess()
    }
  })
}
