// The last known account record, shared by the consumption gate and the account dialog.
import { computed, shallowRef } from 'vue'
import { defineSharedStore } from '../shared/storeScope'
import { singleFlight } from '../shared/async/singleFlight'
import { generationCounter } from '../shared/async/generation'

/** The fields of the account-balance answer the gate reads; the rest of the record rides along. */
export interface AccountSnapshot {
  usable: boolean
  balance: number
  membership_expires_at: string | null
  [key: string]: unknown
}

export type SnapshotLoadResult = { ok: true; data: AccountSnapshot } | { ok: false }
export type SnapshotLoader = () => Promise<SnapshotLoadResult>

export const useAccountSnapshot = defineSharedStore(() => {
  const current = shallowRef<AccountSnapshot | null>(null)
  const account = computed(() => current.value)

  // A record set while a refresh was under way is newer than that refresh's answer.
  const writes = generationCounter()

  function setAccount(next: AccountSnapshot | null): void {
    writes.invalidate()
    current.value = next
  }

  const refresh = singleFlight(async (loader: SnapshotLoader): Promise<void> => {
    const ticket = writes.next()
    try {
      const result = await loader()
      if (writes.isCurrent(ticket)) current.value = result.ok ? result.data : null
    } catch (error) {
      // Without account information nothing is blocked: the platform still bills and refuses on its side.
      console.error('账户内存态刷新失败（消费门 fail-open）:', error)
      if (writes.isCurrent(ticket)) current.value = null
    }
  })

  return { account, setAccount, refresh }
})
