// Handles for the end-to-end tests. Installed only when the page is driven by WebDriver.
import { useDataService } from './platform/dataService'
import { useSecureStore } from './platform/secureStore'
import { nativeCommands } from './platform/nativeCommands'
import { useConsumptionGate } from './frame/consumptionGate'
import { useGatewayChat } from './chat/useGatewayChat'
import { onRevisionDirty, revisionSignalSnapshot, startRevisionSignal } from './shared/revisionSignal'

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
    chat: useGatewayChat(),
    revision: {
      start: async () => {
        await startRevisionSignal()
        onRevisionDirty((event) => dirty.push({ visible: event.visible, at: Date.now() }))
      },
      snapshot: revisionSignalSnapshot,
      dirtyEvents: () => dirty.slice(),
    },
  }
}
