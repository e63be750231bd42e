// Which tab the mail view opens on next: the enrolment wizard asks for the sequences before it
// switches the layout to the mail view, and the view takes the request once.
import { defineSharedStore } from '../shared/storeScope'

export type MailTab = 'overview' | 'sequences' | 'sent' | 'replies'

export const useMailTabSlot = defineSharedStore(() => {
  let pending: MailTab | null = null
  return {
    put(tab: MailTab): void {
      pending = tab
    },
    take(): MailTab | null {
      const tab = pending
      pending = null
      return tab
    },
  }
})
