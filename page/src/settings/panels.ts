export type SettingsPanelId =
  'llm' | 'credentials' | 'citation' | 'profile' | 'business' | 'templates' | 'skills' | 'cron' | 'wizard'
export type SettingsGroupId = 'connection' | 'local' | 'service'

export interface SettingsPanel {
  id: SettingsPanelId
  label: string
  description: string
  group: SettingsGroupId
}

/** Navigation and keyboard order; the first entry is the default panel. */
export const settingsPanels: readonly SettingsPanel[] = [
  {
    id: 'llm',
    label: '模型 / LLM',
    group: 'connection',
    description: '更换 LLM 服务商 / 计费模式 / 模型 / 密钥（双写：本机 profile + 平台）。',
  },
  {
    id: 'credentials',
    label: '账号凭证',
    group: 'connection',
    description: '自助换发 API key（旧 key 立即失效，新 key 明文仅显示一次）。',
  },
  {
    id: 'citation',
    label: '报告增强核验',
    group: 'connection',
    description: '控制是否对背调报告的关键事实做证据支撑核验（发送事实摘要与来源摘录给 quon 判断服务；可随时撤回）。',
  },
  {
    id: 'profile',
    label: 'Profile',
    group: 'local',
    description: '切换（不存在则创建）当前 profile，并同步两处归属指针。',
  },
  {
    id: 'business',
    label: '业务画像',
    group: 'local',
    description: '公司信息 / 优势 / 产品线 / 目标区域 / 目标客户类型（作为拓客默认值，保存后生效）。',
  },
  {
    id: 'templates',
    label: '开发信模板',
    group: 'local',
    description:
      '管理内置 / 覆盖内置 / 自定义模板：编辑 subject 与正文、恢复内置、用当前画像预览；只影响新预览与新入列。',
  },
  {
    id: 'skills',
    label: 'Skills',
    group: 'local',
    description: '启用 / 停用本档位的 skill（停用只删 profile 侧副本，源目录保留）。',
  },
  {
    id: 'cron',
    label: '定时任务',
    group: 'local',
    description: '单改 quon watchdog cron 项的调度 / 投递方式 / 启停。',
  },
  {
    id: 'wizard',
    label: '配置向导',
    group: 'service',
    description: '按步骤走完配置（可中断续做；每步写面与命令行直跑等价）。',
  },
]

export const settingsGroups: Record<SettingsGroupId, string> = {
  connection: '连接与账号',
  local: '本机配置',
  service: '服务与向导',
}

export function getSettingsPanel(id: string): SettingsPanel {
  const panel = settingsPanels.find((p) => p.id === id)
  // Ids come only from the registry, so a miss is a defect, not a user error.
  if (!panel) throw new Error(`未知设置面板 id: ${id}`)
  return panel
}

export function isSettingsPanelId(id: string): id is SettingsPanelId {
  return settingsPanels.some((p) => p.id === id)
}

/** Groups in the order of their first panel, each with its panels in registry order. */
export function groupedPanels(): { id: SettingsGroupId; label: string; panels: SettingsPanel[] }[] {
  const groups: { id: SettingsGroupId; label: string; panels: SettingsPanel[] }[] = []
  for (const panel of settingsPanels) {
    let group = groups.find((g) => g.id === panel.group)
    if (!group) {
      group = { id: panel.group, label: settingsGroups[panel.group], panels: [] }
      groups.push(group)
    }
    group.panels.push(panel)
  }
  return groups
}

/** The panel a navigation key selects, wrapping at both ends; null for keys the navigation leaves alone. */
export function panelForKey(current: SettingsPanelId, key: string): SettingsPanelId | null {
  const ids = settingsPanels.map((p) => p.id)
  const index = ids.indexOf(current)
  const last = ids.length - 1
  switch (key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return ids[index >= last ? 0 : index + 1]!
    case 'ArrowUp':
    case 'ArrowLeft':
      return ids[index <= 0 ? last : index - 1]!
    case 'Home':
      return ids[0]!
    case 'End':
      return ids[last]!
    default:
      return null
  }
}
