# Installs, updates or removes one Windows PowerShell module in the given scope. Started as
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File VkzPowerShellModuleOperation.ps1
#       -Name <module> -Action Install|Update|Uninstall -Scope user|machine
#       -InstalledVersion <version> -Version <version> -Repository <name> [-NoScope] [-AllowClobber]
#
# Every value is bound as a parameter and handed to the module cmdlet through a hashtable, never
# read as PowerShell code. The script exits with 0 on success and 1 on failure; on failure it
# writes the error's identifier (FullyQualifiedErrorId) and message to its output, so the caller
# can tell missing rights, a refused scope parameter and command conflicts apart. -NoScope leaves
# the scope parameter out (for cmdlets that do not know it); -AllowClobber lets an install replace
# commands that another module already provides.

param(
    [Parameter(Mandatory = $true)][string]$Name,
    [Parameter(Mandatory = $true)][ValidateSet('Install', 'Update', 'Uninstall')][string]$Action,
    [Parameter(Mandatory = $true)][ValidateSet('user', 'machine')][string]$Scope,
    [string]$InstalledVersion = '',
    [string]$Version = '',
    [string]$Repository = '',
    [switch]$NoScope,
    [switch]$AllowClobber
)

$ErrorActionPreference = 'Stop'

function Test-Administrator {
    $identity = [System.Security.Principal.WindowsIdentity]::GetCurrent()
    $principal = New-Object System.Security.Principal.WindowsPrincipal($identity)
    return $principal.IsInRole([System.Security.Principal.WindowsBuiltInRole]::Administrator)
}

try {
    # All users' modules need an elevated run; saying so up front lets the caller retry elevated
    # instead of reading a half-done change.
    if ($Scope -eq 'machine' -and -not (Test-Administrator)) {
        Write-Output 'AdminPrivilegeRequired: all users'' modules can only be changed as an administrator.'
        exit 1
    }
    $moduleScope = if ($Scope -eq 'machine') { 'AllUsers' } else { 'CurrentUser' }
    $arguments = @{ Name = $Name; ErrorAction = 'Stop' }

    switch ($Action) {
        'Install' {
            $arguments.Force = $true
            $arguments.Confirm = $false
            if ($Version) { $arguments.RequiredVersion = $Version }
            if ($Repository) { $arguments.Repository = $Repository }
            if (-not $NoScope) { $arguments.Scope = $moduleScope }
            if ($AllowClobber) { $arguments.AllowClobber = $true }
            Install-Module @arguments
        }
        'Update' {
            $arguments.Force = $true
            $arguments.Confirm = $false
            if ($Version) { $arguments.RequiredVersion = $Version }
            if (-not $NoScope) { $arguments.Scope = $moduleScope }
            Update-Module @arguments
        }
        'Uninstall' {
            # Only the copy in the given scope's module folder goes, not one of the same version
            # that the other scope holds.
            $root = if ($Scope -eq 'machine') {
                Join-Path $env:ProgramFiles 'WindowsPowerShell\Modules'
            } else {
                Join-Path ([Environment]::GetFolderPath('MyDocuments')) 'WindowsPowerShell\Modules'
            }
            $found = @(Get-InstalledModule -Name $Name -AllVersions -ErrorAction Stop | Where-Object {
                    (-not $InstalledVersion -or [string]$_.Version -eq $InstalledVersion) -and
                    $_.InstalledLocation.StartsWith($root + '\', [System.StringComparison]::OrdinalIgnoreCase)
                })
            if ($found.Count -eq 0) {
                throw "InstalledModuleNotFoundInScope: no version $InstalledVersion of $Name lies in $root."
            }
            $arguments.Remove('Name')
            $arguments.Force = $true
            $found | Uninstall-Module @arguments
        }
    }
    exit 0
} catch {
    Write-Output $_.FullyQualifiedErrorId
    Write-Output ($_ | Out-String).Trim()
    exit 1
}
