// Handles for the end-to-end tests. Installed only when the page is driven by WebDriver.
import { useDataService } from './platform/dataService'
import { useSecureStore } from './platform/secureStore'
import { nativeCommands } from './platform/nativeCommands'
import { useConsumptionGate } from './account/consumptionGate'
import { useLayoutNav } from './frame/drawer/drilldowns'
import { useGatewayChat } from './chat/session/useGatewayChat'
import { useRevisionSignal } from './shared/revisionSignal'

declare global {
  interface Window {
    __QUON_AUTOMATION__?: unknown
  }
}

export function installAutomationHandles(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return
  const dirty: { visible: boolean; at: number }[] = []
  window.__QUON_AUTOMATION__ = {
    mounted: true,
    nativeCommands,
    dataService: useDataService(),
    secureStore: useSecureStore(),
    consumptionGate: () => ({ ...useConsumptionGate().value }),
    /** Which view the layout shows; the list benchmark opens the layout on the tasks. */
    switchView: (view: 'leads' | 'tasks' | 'mail' | 'chat') => useLayoutNav().switchView(view),
    chat: useGatewayChat(),
    revision: {
      start: async () => {
        const signal = useRevisionSignal()
        await signal.startRevisionSignal()
        signal.onRevisionDirty((event) => dirty.push({ visible: event.visible, at: Date.now() }))
      },
      snapshot: () => useRevisionSignal().snapshot(),
      dirtyEvents: () => dirty.slice(),
    },
  }
}
